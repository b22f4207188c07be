/*
 * Builds errors and turns them into their outward forms. The static factories go through one
 * private constructor, which fills the payload fields and computes the display text once; the
 * other forms are worked out from the kind and payload on request. NotFound and AlreadyExists use
 * entity and id, the other kinds use text, and only Internal takes causes. Which kinds let their
 * text reach the client is settled in error_key(), on which body() relies.
 */
#include "core/api_error.hpp"

#include <cstdio>

#include <nlohmann/json.hpp>

namespace kestrune::core {

namespace {

std::string make_display(ApiError::Kind kind, const std::string& entity, const std::string& id,
                         const std::string& text) {
  using K = ApiError::Kind;
  switch (kind) {
    case K::NotFound: return "Not found: " + entity + " with id '" + id + "'";
    case K::AlreadyExists: return "Already exists: " + entity + " with id '" + id + "'";
    case K::Validation: return "Validation error: " + text;
    case K::AuthFailed: return "Authentication failed: " + text;
    case K::AccessDenied: return "Access denied: " + text;
    case K::RateLimited: return "Too many requests: " + text;
    case K::Storage: return "Storage error: " + text;
    case K::Import: return "Import error: " + text;
    case K::Export: return "Export error: " + text;
    case K::Internal: return text;
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler that
  // warns about unhandled enumerators can point at a kind left out here.
  return text;
}

const char* kind_name(ApiError::Kind kind) {
  using K = ApiError::Kind;
  switch (kind) {
    case K::NotFound: return "NotFound";
    case K::AlreadyExists: return "AlreadyExists";
    case K::Validation: return "Validation";
    case K::AuthFailed: return "AuthFailed";
    case K::AccessDenied: return "AccessDenied";
    case K::RateLimited: return "RateLimited";
    case K::Storage: return "Storage";
    case K::Import: return "Import";
    case K::Export: return "Export";
    case K::Internal: return "Internal";
  }
  return "Internal";
}

}  // namespace

// display_ is built from the members, not from the parameters, which have been moved from by then.
// This works because members are initialised in declaration order and display_ is declared last in
// the class; moving it up would make make_display read strings not yet constructed.
ApiError::ApiError(Kind kind, std::string entity, std::string id, std::string text, std::vector<std::string> causes)
    : kind_(kind),
      entity_(std::move(entity)),
      id_(std::move(id)),
      text_(std::move(text)),
      causes_(std::move(causes)),
      display_(make_display(kind_, entity_, id_, text_)) {}

ApiError ApiError::not_found(std::string entity, std::string id) {
  return ApiError(Kind::NotFound, std::move(entity), std::move(id), {}, {});
}
ApiError ApiError::already_exists(std::string entity, std::string id) {
  return ApiError(Kind::AlreadyExists, std::move(entity), std::move(id), {}, {});
}
// The key lands in the same text field that holds the detail of other kinds, and error_key()
// returns it unchanged. Internal detail therefore belongs in a factory such as storage(), whose
// text is replaced by a general key.
ApiError ApiError::validation(std::string key) { return ApiError(Kind::Validation, {}, {}, std::move(key), {}); }
ApiError ApiError::auth_failed(std::string detail) { return ApiError(Kind::AuthFailed, {}, {}, std::move(detail), {}); }
ApiError ApiError::access_denied(std::string key) { return ApiError(Kind::AccessDenied, {}, {}, std::move(key), {}); }
ApiError ApiError::rate_limited(std::string detail) {
  return ApiError(Kind::RateLimited, {}, {}, std::move(detail), {});
}
ApiError ApiError::storage(std::string detail) { return ApiError(Kind::Storage, {}, {}, std::move(detail), {}); }
ApiError ApiError::import_failed(std::string detail) { return ApiError(Kind::Import, {}, {}, std::move(detail), {}); }
ApiError ApiError::export_failed(std::string detail) { return ApiError(Kind::Export, {}, {}, std::move(detail), {}); }
ApiError ApiError::internal(std::string message, std::vector<std::string> causes) {
  return ApiError(Kind::Internal, {}, {}, std::move(message), std::move(causes));
}

int ApiError::status() const noexcept {
  switch (kind_) {
    case Kind::NotFound: return 404;
    case Kind::AlreadyExists: return 409;
    case Kind::Validation: return 400;
    case Kind::AuthFailed: return 401;
    case Kind::AccessDenied: return 403;
    case Kind::RateLimited: return 429;
    case Kind::Storage:
    case Kind::Import:
    case Kind::Export:
    case Kind::Internal: return 500;
  }
  return 500;
}

// For example, validation("error.invoice.not_draft") yields that very key, while storage("disk
// full") yields "error.internal" and its text stays out of the answer.
std::string ApiError::error_key() const {
  switch (kind_) {
    case Kind::NotFound: return "error.not_found";
    case Kind::AlreadyExists: return "error.already_exists";
    case Kind::Validation:
    case Kind::AccessDenied: return text_;
    case Kind::AuthFailed: return "error.auth_failed";
    case Kind::RateLimited: return "error.rate_limited";
    case Kind::Storage:
    case Kind::Import:
    case Kind::Export:
    case Kind::Internal: return "error.internal";
  }
  return "error.internal";
}

std::string ApiError::debug() const {
  std::string out = kind_name(kind_);
  switch (kind_) {
    case Kind::NotFound:
    // not_found("Relation", "42") gives NotFound { entity: "Relation", id: "42" }.
    case Kind::AlreadyExists: out += " { entity: " + debug_quote(entity_) + ", id: " + debug_quote(id_) + " }"; break;
    case Kind::Internal: {
      // A general error value's debug text: its message, then its causes.
      std::string inner = text_;
      // The message and causes go in unquoted, with real line breaks. With message "a" and one
      // cause "b" the result is "Internal(a", an empty line, "Caused by:", and then "    0: b)".
      if (!causes_.empty()) {
        inner += "\n\nCaused by:";
        for (std::size_t i = 0; i < causes_.size(); ++i) {
          inner += "\n    " + std::to_string(i) + ": " + causes_[i];
        }
      }
      out += "(" + inner + ")";
      break;
    }
    // A new kind falls in here without a compiler warning, so one that carries entity and id needs
    // its own case above, or those fields are lost from the text.
    default: out += "(" + debug_quote(text_) + ")"; break;
  }
  return out;
}

std::string ApiError::body() const {
  nlohmann::json j = {{"error_key", error_key()}};
  // dump() escapes the key as JSON and throws if it is not valid UTF-8.
  return j.dump();
}

std::string api_error_text(const ApiError& error) {
  // AccessDenied also carries a message key but keeps its debug form here, as in
  // AccessDenied("error.x").
  return error.kind() == ApiError::Kind::Validation ? error.text() : error.debug();
}

std::string debug_quote(const std::string& text) {
  std::string out = "\"";
  // Read as unsigned, bytes from 0x80 up fail the control test below and are copied as they are,
  // which keeps UTF-8 intact. As signed char they would be negative and count as below 0x20.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace kestrune::core
