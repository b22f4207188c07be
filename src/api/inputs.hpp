// The readers every area's handlers share: the JSON body, the query record and the company of
// the request. Each throws the reader's Rejection (plain text, before any check of the
// handler), so a handler reads all its inputs first, in its declared order.
#pragma once

#include <string>

#include "api/router.hpp"
#include "core/body.hpp"
#include "core/queries.hpp"
#include "core/query.hpp"

namespace kestrune::api {

template <class R>
R body_of(const Ctx& ctx) {
  return core::read_body<R>(ctx.header("Content-Type").value_or(""), ctx.body);
}

template <class Q>
Q query_of(const Ctx& ctx) {
  return core::read_query<Q>(ctx.query);
}

// The company of a route whose only query member is `company_id`.
inline std::string query_company(const Ctx& ctx) {
  return core::resolve_company(query_of<core::CompanyQuery>(ctx).company_id);
}

// {"id": id, "status": word}: the short answer of a change to one record.
inline Answer status_answer(const std::string& id, const char* status) {
  return json_answer({{"id", id}, {"status", status}});
}

}  // namespace kestrune::api
