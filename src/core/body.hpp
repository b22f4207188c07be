// Request bodies: the one road from a request's content type and bytes to a record.
// A body that cannot be read never reaches its handler: it is refused with a Rejection
// whose text is the whole plain-text answer:
//   415 "Expected request with `Content-Type: application/json`"
//   413 "Failed to buffer the request body: length limit exceeded"
//   400 "Failed to parse the request body as JSON: <detail>"   (syntax)
//   422 "Failed to deserialize the JSON body into the target type: <detail>"   (data)
// The detail is JsonFault::detail(): path, message and position of the first fault.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/json_reader.hpp"
#include "core/record.hpp"
#include "core/rejection.hpp"

namespace kestrune::core {

inline constexpr std::size_t kMaxBodyBytes = 2'097'152;

// True for type `application` with subtype `json` or one ending in `+json` (letter case
// ignored, parameters allowed), written in visible ASCII.
bool is_json_media_type(std::string_view content_type);

Rejection unsupported_media_type();
Rejection body_too_large();
Rejection body_rejection(const JsonFault& fault);

// Checks the content type (a missing header is the empty text), the size limit, and reads
// the body as R. Text after a complete value is not examined. Throws Rejection.
template <class R>
R read_body(std::string_view content_type, std::string_view body) {
  if (!is_json_media_type(content_type)) throw unsupported_media_type();
  if (body.size() > kMaxBodyBytes) throw body_too_large();
  try {
    return read_json<R>(body);
  } catch (const JsonFault& fault) {
    throw body_rejection(fault);
  }
}

}  // namespace kestrune::core
