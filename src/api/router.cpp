/*
 * Keeps the routes in a tree with one level per path segment, and also in a flat list in
 * registration order. add grows the tree and stores the endpoint in both; match walks the tree
 * with a raw request path and returns the methods of the node it ends on, with the raw capture
 * texts; merge replays another router's list through add. Choosing the method and decoding the
 * captures is left to the caller. A Match points into the tree and into the path's text, so both
 * must outlive it.
 */
#include "api/router.hpp"

#include <stdexcept>

#include "core/text.hpp"

namespace kestrune::api {

// One segment position. The capture child carries no name, since the names belong to each
// endpoint: /a/:id and /a/:key share a node and clash only on the same method. A node without
// methods is just a stretch of longer patterns. std::less<> lets literals be searched by
// string_view without building a string.
struct Router::Node {
  std::map<std::string, std::unique_ptr<Node>, std::less<>> literals;
  std::unique_ptr<Node> capture;
  std::map<Method, Endpoint> methods;
};

namespace {

const char* method_name(Method m) {
  switch (m) {
    case Method::Get: return "GET";
    case Method::Post: return "POST";
    case Method::Put: return "PUT";
    case Method::Delete: return "DELETE";
  }
  return "GET";
}

// Segments of a path after its leading "/": "/" gives one empty segment.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> segments;
  // Both callers have checked for the leading "/"; on an empty view this call would be undefined.
  path.remove_prefix(1);
  while (true) {
    auto slash = path.find('/');
    // With no slash left, npos makes substr take the rest. "/a/b" gives "a" and "b"; "/a/" gives
    // "a" and an empty segment, so a trailing slash makes a different path.
    segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

}  // namespace

const std::string& Ctx::capture(std::string_view name) const {
  // Static, so that the reference returned for an unknown name stays valid.
  static const std::string kEmpty;
  for (const auto& [n, v] : captures) {
    if (n == name) return v;
  }
  return kEmpty;
}

std::optional<std::string> Ctx::header(const std::string& name) const {
  auto value = headers.find(name);
  if (!value) return std::nullopt;
  return std::string(*value);
}

// The special members are defined here because unique_ptr<Node> needs the complete Node to destroy
// it. A moved-from router has no root and must be assigned anew before use.
Router::Router() : root_(std::make_unique<Node>()) {}
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;
Router::~Router() = default;

Router& Router::get(const std::string& p, Handler h, Runs runs) { return add(Method::Get, p, std::move(h), runs); }
Router& Router::post(const std::string& p, Handler h) { return add(Method::Post, p, std::move(h)); }
Router& Router::put(const std::string& p, Handler h) { return add(Method::Put, p, std::move(h)); }
Router& Router::del(const std::string& p, Handler h) { return add(Method::Delete, p, std::move(h)); }

Router& Router::add(Method method, const std::string& pattern, Handler handler, Runs runs) {
  if (pattern.empty() || pattern.front() != '/') {
    throw std::logic_error("route pattern must begin with '/': " + pattern);
  }
  Node* node = root_.get();
  std::vector<std::string> names;
  for (auto segment : split_path(pattern)) {
    if (!segment.empty() && segment.front() == ':') {
      if (segment.size() == 1) throw std::logic_error("capture without a name: " + pattern);
      names.emplace_back(segment.substr(1));
      if (!node->capture) node->capture = std::make_unique<Node>();
      node = node->capture.get();
    } else {
      auto it = node->literals.find(segment);
      if (it == node->literals.end()) {
        it = node->literals.emplace(std::string(segment), std::make_unique<Node>()).first;
      }
      node = it->second.get();
    }
  }
  if (node->methods.contains(method)) {
    throw std::logic_error(std::string("route registered twice: ") + method_name(method) + " " + pattern);
  }
  // Copied rather than moved, as the endpoint is stored twice: in the tree for matching and in
  // routes_ for merge and route_names.
  Endpoint endpoint{handler, names, pattern, runs};
  node->methods.emplace(method, endpoint);
  routes_.emplace_back(method, std::move(endpoint));
  return *this;
}

// A clash throws out of add, with the routes before it already joined. On success `other` is reset
// to an empty router that can be used again.
Router& Router::merge(Router&& other) {
  for (auto& [method, endpoint] : other.routes_) {
    add(method, endpoint.pattern, std::move(endpoint.handler), endpoint.runs);
  }
  other = Router();
  return *this;
}

std::optional<Router::Match> Router::match(std::string_view raw_path) const {
  if (raw_path.empty() || raw_path.front() != '/') return std::nullopt;
  auto segments = split_path(raw_path);
  std::vector<std::string_view> captures;
  // Depth-first: the literal child first, then the capture, so a literal wins where both
  // lead to a route.
  std::function<const Node*(const Node*, std::size_t)> walk = [&](const Node* node, std::size_t i) -> const Node* {
    // The path ends here; a node without methods is no route, so the search goes back and tries
    // another branch.
    if (i == segments.size()) return node->methods.empty() ? nullptr : node;
    auto it = node->literals.find(segments[i]);
    if (it != node->literals.end()) {
      // A dead end below the literal falls through to the capture. With /a/b/c and /a/:x/d
      // registered, /a/b/d fails below "b", then matches the second pattern with "b" captured.
      if (const Node* found = walk(it->second.get(), i + 1)) return found;
    }
    if (node->capture && !segments[i].empty()) {
      captures.push_back(segments[i]);
      if (const Node* found = walk(node->capture.get(), i + 1)) return found;
      // Undoes the failed attempt, so that a match holds exactly one text for each capture on its
      // own path.
      captures.pop_back();
    }
    return nullptr;
  };
  const Node* found = walk(root_.get(), 0);
  if (!found) return std::nullopt;
  return Match{&found->methods, std::move(captures)};
}

std::vector<std::string> Router::route_names() const {
  std::vector<std::string> names;
  names.reserve(routes_.size());
  for (const auto& [method, endpoint] : routes_)
    names.push_back(std::string(method_name(method)) + " " + endpoint.pattern);
  return names;
}

std::string allow_header(const std::map<Method, Router::Endpoint>& methods) {
  std::string allow;
  auto add = [&](const char* m) {
    if (!allow.empty()) allow += ",";
    allow += m;
  };
  if (methods.contains(Method::Get)) {
    add("GET");
    add("HEAD");
  }
  if (methods.contains(Method::Post)) add("POST");
  if (methods.contains(Method::Put)) add("PUT");
  if (methods.contains(Method::Delete)) add("DELETE");
  return allow;
}

// Decoding after the split keeps an encoded slash inside its segment: "a%2Fb" becomes the single
// value "a/b".
std::optional<std::string> decode_segment(std::string_view raw) {
  std::string out = core::percent_decode(raw);
  if (!core::is_valid_utf8(out)) return std::nullopt;
  return out;
}

}  // namespace kestrune::api
