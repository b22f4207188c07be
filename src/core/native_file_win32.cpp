#ifdef _WIN32

#include <windows.h>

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

// Security attributes whose protected DACL (no entries inherited from the parent) grants the
// current user alone full access; for a directory the entry is inherited by what is made in it.
class OwnerOnly {
 public:
  explicit OwnerOnly(bool directory) {
    if (!make(directory)) error_ = last_error();
  }
  // Null with the failure in `ec` when they could not be made.
  SECURITY_ATTRIBUTES* attributes(std::error_code& ec) {
    ec = error_;
    return descriptor_ ? &attributes_ : nullptr;
  }

 private:
  bool make(bool directory) {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::unique_ptr<std::byte[]> user(new std::byte[size]);
    const bool got = ::GetTokenInformation(token, TokenUser, user.get(), size, &size);
    ::CloseHandle(token);
    wchar_t* sid = nullptr;
    if (!got || !::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid, &sid)) return false;
    const std::unique_ptr<wchar_t, LocalFreer> sid_text(sid);
    const std::wstring sddl = std::wstring(directory ? L"D:P(A;OICI;FA;;;" : L"D:P(A;;FA;;;") + sid + L")";
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr)) {
      return false;
    }
    descriptor_.reset(sd);
    attributes_ = {sizeof(SECURITY_ATTRIBUTES), sd, FALSE};
    return true;
  }

  std::unique_ptr<void, LocalFreer> descriptor_;
  SECURITY_ATTRIBUTES attributes_{};
  std::error_code error_;
};

// Makes `prefix` and 16 random hexadecimal digits in `dir` with `make` (false with the error in
// GetLastError()), drawing again in the unlikely case that the name exists; the name made, or
// empty with `ec` set.
template <class Make>
std::filesystem::path make_randomly_named(const std::filesystem::path& dir, std::string_view prefix, Make make,
                                          std::error_code& ec) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::array<std::uint8_t, 8> bytes{};
    random_bytes(bytes);
    auto name = dir / (std::string(prefix) + hex_lower(bytes));
    if (make(name)) {
      ec = {};
      return name;
    }
    const DWORD error = ::GetLastError();
    ec = last_error();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  return {};
}

}  // namespace

NativeFile::~NativeFile() {
  if (handle_ != -1) ::CloseHandle(handle_of(handle_));
}

NativeFile NativeFile::create_owner_only(const std::filesystem::path& path, std::error_code& ec) {
  OwnerOnly owner(false);
  SECURITY_ATTRIBUTES* sa = owner.attributes(ec);
  if (sa == nullptr) return {};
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
  SECURITY_ATTRIBUTES* sa = owner.attributes(ec);
  if (sa == nullptr) return {};
  HANDLE h = INVALID_HANDLE_VALUE;
  make_randomly_named(
      dir, "kestrune-spool-",
      [&](const std::filesystem::path& name) {
        h = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, sa, CREATE_NEW,
                          FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        return h != INVALID_HANDLE_VALUE;
      },
      ec);
  return h == INVALID_HANDLE_VALUE ? NativeFile() : NativeFile(value_of(h), {});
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
  std::error_code ec;
  OwnerOnly owner(true);
  SECURITY_ATTRIBUTES* sa = owner.attributes(ec);
  if (sa == nullptr) return ec;
  if (::CreateDirectoryW(dir.c_str(), sa)) return {};
  ec = last_error();
  std::error_code ignored;
  if (ec == std::errc::file_exists && std::filesystem::is_directory(dir, ignored)) return {};
  return ec;
}

std::filesystem::path create_temporary_directory(const std::filesystem::path& parent, std::string_view prefix,
                                                 std::error_code& ec) {
  OwnerOnly owner(true);
  SECURITY_ATTRIBUTES* sa = owner.attributes(ec);
  if (sa == nullptr) return {};
  return make_randomly_named(
      parent, prefix, [&](const std::filesystem::path& name) { return ::CreateDirectoryW(name.c_str(), sa) != 0; }, ec);
}

// Windows has no directory fsync. A new file's name lies in NTFS's journal of metadata, and the
// directory's own handle, opened with backup semantics, is flushed: the nearest there is to a
// directory fsync. Creating a file in it took the right to add files, which the flush asks for.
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
