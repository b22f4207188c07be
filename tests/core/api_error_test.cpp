/*
 * Checks the outward forms of an ApiError: HTTP status, JSON body, display text and debug form.
 * One test runs a table of errors through the first three; the others look at how the debug form
 * quotes its payload and at api_error_text, which chooses between the bare key and the debug form.
 */
#include "core/api_error.hpp"

#include <gtest/gtest.h>

using kestrune::core::ApiError;

namespace {

struct Case {
  const char* name;
  ApiError error;
  int status;
  const char* body;
  const char* display;
};

TEST(ApiError, EveryVariantMapsToItsStatusBodyAndText) {
  // The body carries nothing but a key. Storage, import, export and internal errors share
  // error.internal, so their detail shows only in the display text, while validation and
  // access_denied use their own argument as the key. The internal error's display is its message
  // alone, without the cause.
  const Case cases[] = {
      {"not_found", ApiError::not_found("Relation", "42"), 404, R"({"error_key":"error.not_found"})",
       "Not found: Relation with id '42'"},
      {"already_exists", ApiError::already_exists("Relation", "7"), 409, R"({"error_key":"error.already_exists"})",
       "Already exists: Relation with id '7'"},
      {"validation", ApiError::validation("error.invoice.not_draft"), 400, R"({"error_key":"error.invoice.not_draft"})",
       "Validation error: error.invoice.not_draft"},
      {"auth_failed", ApiError::auth_failed("bad password"), 401, R"({"error_key":"error.auth_failed"})",
       "Authentication failed: bad password"},
      {"access_denied", ApiError::access_denied("error.forbidden"), 403, R"({"error_key":"error.forbidden"})",
       "Access denied: error.forbidden"},
      {"rate_limited", ApiError::rate_limited("login"), 429, R"({"error_key":"error.rate_limited"})",
       "Too many requests: login"},
      {"storage", ApiError::storage("disk I/O error"), 500, R"({"error_key":"error.internal"})",
       "Storage error: disk I/O error"},
      {"import", ApiError::import_failed("bad file"), 500, R"({"error_key":"error.internal"})",
       "Import error: bad file"},
      {"export", ApiError::export_failed("zip"), 500, R"({"error_key":"error.internal"})", "Export error: zip"},
      {"internal", ApiError::internal("boom", {"cause"}), 500, R"({"error_key":"error.internal"})", "boom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.status(), c.status);
    EXPECT_EQ(c.error.body(), c.body);
    EXPECT_EQ(c.error.display(), c.display);
  }
}

TEST(ApiError, DebugFormNamesVariantAndQuotedPayload) {
  EXPECT_EQ(ApiError::not_found("Relation", "42").debug(), R"(NotFound { entity: "Relation", id: "42" })");
  // A quote and a backslash inside the payload come out escaped.
  EXPECT_EQ(ApiError::validation("a\"b\\c").debug(), R"(Validation("a\"b\\c"))");
  // Unlike the others, the internal error's message is not quoted.
  EXPECT_EQ(ApiError::internal("boom").debug(), "Internal(boom)");
}

TEST(ApiError, TextIsTheKeyOfValidationAndTheDebugFormOfTheRest) {
  EXPECT_EQ(api_error_text(ApiError::validation("error.invoice.no_lines")), "error.invoice.no_lines");
  EXPECT_EQ(api_error_text(ApiError::storage("database is locked")), R"(Storage("database is locked"))");
}

}  // namespace
