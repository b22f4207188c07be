// The router: path patterns of "/"-separated segments, each literal text or a capture
// ":name" that matches one whole non-empty segment. Matching runs on the raw request path
// (undecoded, case-sensitive, up to "?"); a literal segment wins over a capture at the same
// place, and captures are percent-decoded only after matching. A GET route also answers
// HEAD. A method+path pair registered twice is a fault found while building.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/answer.hpp"
#include "api/app_state.hpp"
#include "api/headers.hpp"
#include "core/body.hpp"
#include "core/queries.hpp"
#include "core/query.hpp"

namespace kestrune::api {

enum class Method { Get, Post, Put, Delete };

// Where a route's handler runs. One that may wait (the database, an outbound call, a password
// hash) runs on a worker; one that never waits runs on the connection's I/O thread and spares
// the hop to a worker and back.
enum class Runs { OnWorker, Inline };

// A handler's view of one request.
struct Ctx {
  const AppState& state;
  std::string_view method;  // as received: "GET", "HEAD", "POST", ...
  std::string_view path;    // raw path, undecoded
  std::string_view query;   // raw query text after "?"; empty when there is none
  const HeaderView& headers;
  // The body as received, cut after one byte beyond the body limit, so that the body
  // reader can tell a body that is too large.
  std::string_view body;
  // Path captures in pattern order, percent-decoded.
  std::vector<std::pair<std::string, std::string>> captures;

  // The decoded capture `name`; empty when the route has none of that name.
  const std::string& capture(std::string_view name) const;
  // The first value of a header, when present (names compare without regard to case).
  std::optional<std::string> header(const std::string& name) const;

  // The JSON body as record T; an unreadable one throws the reader's Rejection (415, 413,
  // 400, 422), which the router answers in plain text.
  template <class T>
  T read_body() const {
    return core::read_body<T>(header("Content-Type").value_or(""), body);
  }
  // The body as bytes (an upload); throws the 413 Rejection when it is over the body limit.
  std::string_view read_raw_body() const {
    if (body.size() > core::kMaxBodyBytes) throw core::body_too_large();
    return body;
  }
  // The query string as record Q; throws Rejection(400) when it does not fit.
  template <class Q>
  Q read_query() const {
    return core::read_query<Q>(query);
  }
  // The company of a request that takes it from the query: `company_id` trimmed, absent or
  // blank meaning "default".
  std::string company() const { return core::resolve_company(read_query<core::CompanyQuery>().company_id); }
};

using Handler = std::function<Answer(Ctx&)>;

class Router {
 public:
  Router();
  Router(Router&&) noexcept;
  Router& operator=(Router&&) noexcept;
  ~Router();

  Router& get(const std::string& pattern, Handler handler, Runs runs = Runs::OnWorker);
  Router& post(const std::string& pattern, Handler handler);
  Router& put(const std::string& pattern, Handler handler);
  Router& del(const std::string& pattern, Handler handler);
  // Throws std::logic_error when the pattern does not begin with "/" or the method is
  // already registered on the same path (captures count as one shape whatever their name).
  Router& add(Method method, const std::string& pattern, Handler handler, Runs runs = Runs::OnWorker);
  // Adds every route of `other`; where a path exists already, its methods join that path.
  Router& merge(Router&& other);

  struct Endpoint {
    Handler handler;
    std::vector<std::string> capture_names;
    std::string pattern;
    Runs runs = Runs::OnWorker;
  };
  // A matched path: its methods, and the raw (undecoded) text of each capture position.
  struct Match {
    const std::map<Method, Endpoint>* methods;
    std::vector<std::string_view> raw_captures;
  };
  // Matches a raw path against the patterns; empty when no pattern matches.
  std::optional<Match> match(std::string_view raw_path) const;
  // Every route as "POST /api/v1/invoices/:id/finalize", in registration order.
  std::vector<std::string> route_names() const;

 private:
  struct Node;
  std::unique_ptr<Node> root_;
  // Routes in registration order, kept so that merging replays them.
  std::vector<std::pair<Method, Endpoint>> routes_;
};

// "GET,HEAD,POST": the methods of a matched path for the Allow header.
std::string allow_header(const std::map<Method, Router::Endpoint>& methods);

// Percent-decodes a path segment; empty when the result is not valid UTF-8.
std::optional<std::string> decode_segment(std::string_view raw);

}  // namespace kestrune::api
