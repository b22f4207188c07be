// ApiError: the one error type that crosses layer borders. It carries the client-facing
// message key apart from a detail that only ever reaches the log.
//
// When a variant is added, extend status(), error_key(), display() and debug() in
// api_error.cpp; that file is the only place that maps variants to answers.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace kestrune::core {

class ApiError : public std::exception {
 public:
  // Declared order matters: debug texts and stored run notes name these.
  enum class Kind : std::uint8_t {
    NotFound,
    AlreadyExists,
    Validation,
    AuthFailed,
    AccessDenied,
    RateLimited,
    Storage,
    Import,
    Export,
    Internal,
  };

  static ApiError not_found(std::string entity, std::string id);
  static ApiError already_exists(std::string entity, std::string id);
  // `key` is a message key such as "error.invoice.not_draft"; it is sent to the client.
  static ApiError validation(std::string key);
  static ApiError auth_failed(std::string detail);
  // `key` is a message key; it is sent to the client.
  static ApiError access_denied(std::string key);
  static ApiError rate_limited(std::string detail);
  static ApiError storage(std::string detail);
  static ApiError import_failed(std::string detail);
  static ApiError export_failed(std::string detail);
  // A general failure: a message and the chain of its causes, outermost first.
  static ApiError internal(std::string message, std::vector<std::string> causes = {});

  Kind kind() const noexcept { return kind_; }
  // HTTP status of the answer: 404, 409, 400, 401, 403, 429 or 500.
  int status() const noexcept;
  // The key sent to the client; "error.internal" for the four 500 variants.
  std::string error_key() const;
  // Display text, as written into log lines ("Not found: Relation with id '42'").
  const std::string& display() const noexcept { return display_; }
  const char* what() const noexcept override { return display_.c_str(); }
  // Debug form, as stored where a caller records an error's text.
  std::string debug() const;
  // Body of the answer: {"error_key":"..."}.
  std::string body() const;

  // Payload fields, for tests and logging.
  const std::string& entity() const noexcept { return entity_; }
  const std::string& id() const noexcept { return id_; }
  const std::string& text() const noexcept { return text_; }
  const std::vector<std::string>& causes() const noexcept { return causes_; }

 private:
  ApiError(Kind kind, std::string entity, std::string id, std::string text, std::vector<std::string> causes);

  Kind kind_;
  std::string entity_;
  std::string id_;
  std::string text_;
  std::vector<std::string> causes_;
  std::string display_;
};

// The text of an error for places that keep it as text (the reason of a failed run): the
// message key of Validation, the debug form of every other variant.
std::string api_error_text(const ApiError& error);

// Quotes a text the way debug forms do: double quotes, backslash before '"' and '\',
// control characters as escapes.
std::string debug_quote(const std::string& text);

}  // namespace kestrune::core
