#ifdef _WIN32

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <utility>

#include "core/durable_dirs.hpp"
#include "core/native_file.hpp"
#include "core/random.hpp"

namespace kestrune::core {

namespace {

std::error_code last_error() { return {static_cast<int>(::GetLastError()), std::system_category()}; }

HANDLE handle_of(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
std::intptr_t value_of(HANDLE h) { return reinterpret_cast<std::intptr_t>(h); }

struct LocalFreer {
  void operator()(void* p) const { ::LocalFree(p); }
};

// A security descriptor whose protected DACL (no entries inherited from the parent) grants
// the current user alone full access; for a directory the entry is inherited by what is made
// in it.
class OwnerOnly {
 public:
  explicit OwnerOnly(bool directory) {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::unique_ptr<std::byte[]> user(new std::byte[size]);
    const bool got = ::GetTokenInformation(token, TokenUser, user.get(), size, &size);
    ::CloseHandle(token);
    if (!got) return;
    wchar_t* sid = nullptr;
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid, &sid)) return;
    const std::unique_ptr<wchar_t, LocalFreer> sid_text(sid);
    const std::wstring sddl = std::wstring(directory ? L"D:P(A;OICI;FA;;;" : L"D:P(A;;FA;;;") + sid + L")";
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr)) return;
    descriptor_.reset(sd);
    attributes_ = {sizeof(SECURITY_ATTRIBUTES), sd, FALSE};
  }
  // Null with the failure in GetLastError() when the descriptor could not be made.
  SECURITY_ATTRIBUTES* attributes() { return descriptor_ ? &attributes_ : nullptr; }

 private:
  std::unique_ptr<void, LocalFreer> descriptor_;
  SECURITY_ATTRIBUTES attributes_{};
};

// `prefix` and 16 random hexadecimal digits.
std::string random_name(std::string_view prefix) {
  std::array<std::uint8_t, 8> bytes{};
  random_bytes(bytes);
  return std::string(prefix) + hex_lower(bytes);
}

}  // namespace

NativeFile::~NativeFile() {
  if (handle_ != -1) ::CloseHandle(handle_of(handle_));
}

NativeFile::NativeFile(NativeFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

NativeFile& NativeFile::operator=(NativeFile&& other) noexcept {
  if (this != &other) {
    (void)close();
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

NativeFile NativeFile::create_owner_only(const std::filesystem::path& path, std::error_code& ec) {
  OwnerOnly owner(false);
  SECURITY_ATTRIBUTES* sa = owner.attributes();
  if (sa == nullptr) {
    ec = last_error();
    return {};
  }
  const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, sa, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ec = h == INVALID_HANDLE_VALUE ? last_error() : std::error_code{};
  return h == INVALID_HANDLE_VALUE ? NativeFile() : NativeFile(value_of(h), path);
}

NativeFile NativeFile::open_for_reading(const std::filesystem::path& path, std::error_code& ec) {
  const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  ec = h == INVALID_HANDLE_VALUE ? last_error() : std::error_code{};
  return h == INVALID_HANDLE_VALUE ? NativeFile() : NativeFile(value_of(h), path);
}

NativeFile NativeFile::create_temporary(const std::filesystem::path& dir, std::error_code& ec) {
  OwnerOnly owner(false);
  SECURITY_ATTRIBUTES* sa = owner.attributes();
  if (sa == nullptr) {
    ec = last_error();
    return {};
  }
  // A random name, drawn again in the unlikely case that it exists.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const auto name = dir / random_name("kestrune-spool-");
    const HANDLE h = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, sa, CREATE_NEW,
                                   FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      ec = {};
      return NativeFile(value_of(h), {});
    }
    ec = last_error();
    if (::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  return {};
}

bool NativeFile::is_open() const noexcept { return handle_ != -1; }

// The offset rides in an OVERLAPPED on the synchronous handle, so that no file pointer is
// shared between reads and writes.
std::error_code NativeFile::write_at(std::uint64_t offset, std::string_view data) const {
  while (!data.empty()) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const auto piece = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    DWORD n = 0;
    if (!::WriteFile(handle_of(handle_), data.data(), piece, &n, &at)) return last_error();
    if (n == 0) return std::make_error_code(std::errc::io_error);
    data.remove_prefix(n);
    offset += n;
  }
  return {};
}

std::size_t NativeFile::read_at(std::uint64_t offset, char* out, std::size_t n, std::error_code& ec) const {
  ec = {};
  std::size_t got = 0;
  while (got < n) {
    OVERLAPPED at{};
    const std::uint64_t from = offset + got;
    at.Offset = static_cast<DWORD>(from);
    at.OffsetHigh = static_cast<DWORD>(from >> 32);
    const auto piece = static_cast<DWORD>(std::min<std::size_t>(n - got, 1u << 30));
    DWORD r = 0;
    if (!::ReadFile(handle_of(handle_), out + got, piece, &r, &at)) {
      if (::GetLastError() != ERROR_HANDLE_EOF) ec = last_error();
      break;
    }
    if (r == 0) break;
    got += r;
  }
  return got;
}

std::error_code NativeFile::sync() const {
  if (!::FlushFileBuffers(handle_of(handle_))) return last_error();
  detail::report_sync(path_);
  return {};
}

std::error_code NativeFile::close() noexcept {
  if (handle_ == -1) return {};
  const bool closed = ::CloseHandle(handle_of(std::exchange(handle_, -1)));
  return closed ? std::error_code{} : last_error();
}

std::error_code create_data_directory(const std::filesystem::path& dir) {
  OwnerOnly owner(true);
  SECURITY_ATTRIBUTES* sa = owner.attributes();
  if (sa == nullptr) return last_error();
  if (::CreateDirectoryW(dir.c_str(), sa)) return {};
  const std::error_code ec = last_error();
  std::error_code ignored;
  if (ec == std::errc::file_exists && std::filesystem::is_directory(dir, ignored)) return {};
  return ec;
}

std::filesystem::path create_temporary_directory(const std::filesystem::path& parent, std::string_view prefix,
                                                 std::error_code& ec) {
  OwnerOnly owner(true);
  SECURITY_ATTRIBUTES* sa = owner.attributes();
  if (sa == nullptr) {
    ec = last_error();
    return {};
  }
  for (int attempt = 0; attempt < 8; ++attempt) {
    const auto dir = parent / random_name(prefix);
    if (::CreateDirectoryW(dir.c_str(), sa)) {
      ec = {};
      return dir;
    }
    ec = last_error();
    if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  return {};
}

// Windows has no directory fsync. A new file's name lies in NTFS's journal of metadata, which
// flushing the file writes out as far as that file's changes; the directory's own handle,
// opened with backup semantics, is flushed too, the nearest there is to a directory fsync.
// Creating a file in it needed the right to add files, which the flush asks for.
std::error_code sync_directory(const std::filesystem::path& dir) {
  const std::filesystem::path target = dir.empty() ? std::filesystem::path(".") : dir;
  const HANDLE h = ::CreateFileW(target.c_str(), FILE_ADD_FILE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  std::error_code result;
  if (!::FlushFileBuffers(h)) result = last_error();
  ::CloseHandle(h);
  if (!result) detail::report_sync(target);
  return result;
}

}  // namespace kestrune::core

#endif
