// The static-file fallback: answers every request that no route matches, outside the
// session gate. GET and HEAD only; a directory answers its "index.html" (307 to the slash
// form first); Last-Modified with If-Modified-Since (304) and If-Unmodified-Since (412);
// a single byte range (206, 416). Anything else is an empty 404; there is no catch-all page.
#pragma once

#include <filesystem>
#include <string_view>

#include "api/answer.hpp"
#include "api/headers.hpp"

namespace kestrune::api {

class StaticFiles {
 public:
  // `root` is resolved against the working directory when relative, at every request.
  explicit StaticFiles(std::filesystem::path root) : root_(std::move(root)) {}

  // Waits on nothing but the local disk (the file's status up front, its bytes chunk by chunk
  // as they are written), so it may run on an I/O thread.
  Answer serve(std::string_view method, const HeaderView& headers, std::string_view raw_path,
               std::string_view raw_query) const;

 private:
  std::filesystem::path root_;
};

// Content type by file extension; "application/octet-stream" when unknown.
const char* content_type_for(const std::filesystem::path& file);

}  // namespace kestrune::api
