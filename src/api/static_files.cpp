/*
 * Turns a request path into a file below the static root and describes the answer to send. The
 * path is decoded and checked segment by segment, then checked again on disk with links followed,
 * and only a regular file gets as far as the header handling. There the date conditions come
 * first, then the byte range, and the file is opened last. The answer carries an open stream and a
 * byte count, not the bytes themselves.
 */
#include "api/static_files.hpp"

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/ascii.hpp"
#include "core/system_text.hpp"
#include "core/text.hpp"
#include "core/time.hpp"

namespace kestrune::api {

namespace fs = std::filesystem;

namespace {

// The file the decoded path names below `root`, or empty when a segment could step out of
// it or name a drive, a stream or a device: "\", ":" and NUL are refused along with "." and
// "..". Percent-decoding comes first, so "%2e%2e" and "..%2f" are caught as well.
std::optional<fs::path> resolve(const fs::path& root, std::string_view raw_path) {
  std::string decoded = core::percent_decode(raw_path);
  // Checked before any segment becomes a path, since the conversion below expects UTF-8.
  if (!core::is_valid_utf8(decoded)) return std::nullopt;
  fs::path file = root;
  std::string_view rest = decoded;
  while (!rest.empty()) {
    auto slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    // Leading, doubled and trailing slashes add nothing, so "/" gives the root itself and "/a//b"
    // the same file as "/a/b".
    if (segment.empty()) continue;
    // The explicit length 3 keeps the NUL in the set; without it the literal would end before it.
    if (segment == "." || segment == ".." ||
        segment.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos) {
      return std::nullopt;
    }
    // A segment holds no slash here, so this appends; an absolute path on the right would replace
    // the root instead.
    file /= core::path_from_utf8(segment);
  }
  return file;
}

// Whether `file` (existing) lies inside `root` once links are followed.
bool inside(const fs::path& root, const fs::path& file) {
  std::error_code ec;
  auto canon_root = fs::canonical(root, ec);
  // A path that does not exist has no canonical form, so a missing file counts as outside.
  if (ec) return false;
  auto canon_file = fs::canonical(file, ec);
  if (ec) return false;
  auto r = canon_root.begin();
  auto f = canon_file.begin();
  // Compared by whole components, not by text: with root /srv/web, the file /srv/web-old/a differs
  // at "web-old", though the string begins alike.
  for (; r != canon_root.end(); ++r, ++f) {
    if (f == canon_file.end() || *r != *f) return false;
  }
  return true;
}

// Both ends are inclusive, so one byte is first == last.
struct ByteRange {
  std::uint64_t first;
  std::uint64_t last;
};

enum class RangeResult { None, Satisfiable, Unsatisfiable };

std::optional<std::uint64_t> parse_number(std::string_view s) {
  // Nineteen digits reach at most 9999999999999999999, which still fits 64 bits; a twentieth could
  // wrap.
  if (s.empty() || s.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

// One "bytes=first-last", "bytes=first-" or "bytes=-suffix" range; several ranges, a
// malformed header or one that misses the file are unsatisfiable.
RangeResult parse_range(std::string_view h, std::uint64_t size, ByteRange& out) {
  if (h.substr(0, 6) != "bytes=") return RangeResult::Unsatisfiable;
  h.remove_prefix(6);
  if (h.find(',') != std::string_view::npos) return RangeResult::Unsatisfiable;
  auto dash = h.find('-');
  if (dash == std::string_view::npos) return RangeResult::Unsatisfiable;
  auto first = h.substr(0, dash);
  auto last = h.substr(dash + 1);
  // The suffix form counts from the end: for 1000 bytes, "bytes=-200" gives 800-999, and
  // "bytes=-5000" the whole file, 0-999.
  if (first.empty()) {
    auto suffix = parse_number(last);
    if (!suffix || *suffix == 0 || size == 0) return RangeResult::Unsatisfiable;
    out = {*suffix >= size ? 0 : size - *suffix, size - 1};
    return RangeResult::Satisfiable;
  }
  auto a = parse_number(first);
  // This also refuses every start in an empty file, so size - 1 below cannot wrap.
  if (!a || *a >= size) return RangeResult::Unsatisfiable;
  std::uint64_t b = size - 1;
  if (!last.empty()) {
    auto parsed = parse_number(last);
    if (!parsed || *parsed < *a) return RangeResult::Unsatisfiable;
    // An end past the file is cut to its last byte: for 1000 bytes, "bytes=900-5000" gives
    // 900-999.
    b = std::min(*parsed, size - 1);
  }
  out = {*a, b};
  return RangeResult::Satisfiable;
}

Answer status_only(int status) {
  Answer a;
  a.status = status;
  return a;
}

Answer send_file(const HeaderView& headers, const fs::path& file) {
  std::error_code ec;
  std::uint64_t size = fs::file_size(file, ec);
  auto mtime = fs::last_write_time(file, ec);
  if (ec) return status_only(404);
  // HTTP dates hold whole seconds.
  const auto modified = std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(mtime));
  Answer res;
  // Added before any condition is judged, so the 304, 412 and 416 answers carry both headers too.
  res.headers.emplace_back("Last-Modified", core::format_fixdate(modified, "GMT"));
  res.headers.emplace_back("Accept-Ranges", "bytes");

  if (headers.contains("If-Unmodified-Since")) {
    auto since = core::parse_http_date(headers.value("If-Unmodified-Since"));
    // A date that does not parse leaves the condition ignored, here and below.
    if (since && modified > *since) {
      res.status = 412;
      return res;
    }
  }
  if (headers.contains("If-Modified-Since")) {
    auto since = core::parse_http_date(headers.value("If-Modified-Since"));
    // Equal counts as unchanged, as a client usually sends back the Last-Modified it was given.
    // This relies on the whole seconds above: a file changed at 12:00:00.4 would otherwise be
    // newer than its own header and never give 304.
    if (since && modified <= *since) {
      res.status = 304;
      return res;
    }
  }

  // For an empty file the 0-0 is a filler that is never read, since its length of 0 returns before
  // the file is opened.
  ByteRange range{0, size == 0 ? 0 : size - 1};
  std::uint64_t length = size;
  if (headers.contains("Range")) {
    if (parse_range(headers.value("Range"), size, range) != RangeResult::Satisfiable) {
      res.status = 416;
      res.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
      return res;
    }
    // Inclusive ends need the + 1: 900-999 is 100 bytes.
    length = range.last - range.first + 1;
    res.status = 206;
    res.headers.emplace_back("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                  std::to_string(range.last) + "/" + std::to_string(size));
  }
  // Only an empty file asked for without a range gets here, as a satisfiable range has at least
  // one byte. It answers with no stream.
  if (length == 0) {
    res.content_type = content_type_for(file);
    return res;
  }
  auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
  // The file can vanish or be unreadable although its size was read. A 206 set above is
  // overwritten, and its Content-Range goes because no range is sent.
  if (!*in) {
    res.status = 404;
    std::erase_if(res.headers, [](const auto& field) { return field.first == "Content-Range"; });
    return res;
  }
  res.content_type = content_type_for(file);
  in->seekg(static_cast<std::streamoff>(range.first));
  res.file = std::move(in);
  // Counts the bytes to send from the position just sought, not the size of the file on disk.
  res.file_size = length;
  return res;
}

}  // namespace

// Returns string literals, so the pointer stays valid for the whole run.
const char* content_type_for(const fs::path& file) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".html", "text/html"},
      {".htm", "text/html"},
      {".css", "text/css"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".txt", "text/plain"},
      {".xml", "text/xml"},
      {".csv", "text/csv"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".webp", "image/webp"},
      {".avif", "image/avif"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".pdf", "application/pdf"},
      {".wasm", "application/wasm"},
      {".webmanifest", "application/manifest+json"},
  };
  // Only the last extension counts, in any ASCII letter case: "app.js.map" is looked up as ".map",
  // "LOGO.PNG" as ".png".
  const std::string ext = core::ascii_lower(core::path_text(file.extension()));
  for (const auto& [e, type] : kTypes) {
    if (ext == e) return type;
  }
  return "application/octet-stream";
}

// Makes the checks in order from cheap to costly: method, path text, then disk. HEAD gets the same
// answer as GET from here, stream included.
Answer StaticFiles::serve(std::string_view method, const HeaderView& headers, std::string_view raw_path,
                          std::string_view raw_query) const {
  if (method != "GET" && method != "HEAD") {
    Answer refused = status_only(405);
    refused.headers.emplace_back("Allow", "GET,HEAD");
    return refused;
  }
  fs::path root = fs::absolute(root_);
  auto file = resolve(root, raw_path);
  if (!file) return status_only(404);
  std::error_code ec;
  auto status = fs::status(*file, ec);
  // The path text alone cannot show where a link leads, hence the check on disk after resolve().
  if (ec || !inside(root, *file)) return status_only(404);
  if (fs::is_directory(status)) {
    if (raw_path.empty() || raw_path.back() != '/') {
      std::string location = std::string(raw_path) + "/";
      if (!raw_query.empty()) location += "?" + std::string(raw_query);
      Answer moved = status_only(307);
      moved.headers.emplace_back("Location", location);
      return moved;
    }
    *file /= "index.html";
    // Both checks run again for the new path: the index may be missing, or be a link that leaves
    // the root even though its directory does not.
    status = fs::status(*file, ec);
    if (ec || !inside(root, *file)) return status_only(404);
  }
  // Refuses what is neither file nor directory, such as a pipe, and an "index.html" that is itself
  // a directory.
  if (!fs::is_regular_file(status)) return status_only(404);
  return send_file(headers, *file);
}

}  // namespace kestrune::api
