// Texts the system hands over or takes (environment variables, file paths, error messages) as
// the UTF-8 that every other text of the server is. On Windows both are UTF-16 underneath, and the narrow
// forms would pass through the ANSI code page: these convert to and from UTF-8 instead.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace kestrune::core {

// An environment variable; one that is unset or not valid Unicode counts as unset.
std::optional<std::string> env_text(const char* name);

// The path that the UTF-8 text names.
std::filesystem::path path_from_utf8(std::string_view text);
// The path as UTF-8 text, for messages and for libraries that take UTF-8 file names.
std::string path_text(const std::filesystem::path& path);

// The message of an error ("No such file or directory"); on Windows the system's own, in the
// user's language.
std::string error_text(const std::error_code& ec);

}  // namespace kestrune::core
