/*
 * Carries environment values, error messages and paths between the system's encoding and UTF-8. On
 * Windows the wide calls are used and their results pass through one strict conversion; on POSIX
 * the bytes are kept as they are, an environment value only after a check.
 */
#include "core/system_text.hpp"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

#include "core/text.hpp"

namespace kestrune::core {

#ifdef _WIN32

namespace {

// UTF-16 as UTF-8; empty optional for a lone surrogate, which is no Unicode.
std::optional<std::string> utf8_of(std::wstring_view wide) {
  // The conversion call fails on a length of 0, which would make an empty text look like invalid
  // Unicode.
  if (wide.empty()) return std::string();
  const int size = static_cast<int>(wide.size());
  // Without an output buffer this call only measures; the length is given, so no terminator is
  // counted.
  const int n = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::nullopt;
  std::string text(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size, text.data(), n, nullptr, nullptr);
  return text;
}

}  // namespace

std::optional<std::string> env_text(const char* name) {
  // Widens char by char, which is right for ASCII names only.
  const std::wstring wide_name(name, name + std::char_traits<char>::length(name));
  const wchar_t* value = ::_wgetenv(wide_name.c_str());
  if (value == nullptr) return std::nullopt;
  return utf8_of(value);
}

std::string error_text(const std::error_code& ec) {
  // The narrow message would come in the ANSI code page.
  if (ec.category() != std::system_category()) return ec.message();
  wchar_t* text = nullptr;
  const DWORD n =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(ec.value()), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (n == 0) return ec.message();
  std::wstring_view message(text, n);
  // Cuts the line end and full stop: "Denied.\r\n" becomes "Denied".
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L'.')) {
    message.remove_suffix(1);
  }
  // The view still points into the system's buffer, so it is converted before that is freed.
  auto utf8 = utf8_of(message);
  ::LocalFree(text);
  return utf8 ? *utf8 : ec.message();
}

#else

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::string error_text(const std::error_code& ec) { return ec.message(); }

#endif

std::filesystem::path path_from_utf8(std::string_view text) {
  // The char8_t view makes the path read the bytes as UTF-8 rather than in the narrow encoding.
  return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string path_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

}  // namespace kestrune::core
