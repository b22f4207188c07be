// The readers of a request's inputs, shared by the handlers: they refuse with a Rejection
// (plain text) before any check of the handler runs, so handlers call them first.
#pragma once

#include "api/router.hpp"
#include "core/body.hpp"
#include "core/query.hpp"
#include "core/record.hpp"

namespace kestrune::api {

// The JSON body as R (content type, size and form checked). Throws core::Rejection.
template <core::Record R>
R read_json_body(const Ctx& ctx) {
  return core::read_body<R>(ctx.header("Content-Type").value_or(""), ctx.body);
}

// The query string as Q. Throws core::Rejection.
template <core::Record Q>
Q read_query_record(const Ctx& ctx) {
  return core::read_query<Q>(ctx.query);
}

}  // namespace kestrune::api
