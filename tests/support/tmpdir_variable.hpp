#pragma once
// TMPDIR, where the system's temporary files go, turned to another directory while a test
// needs it; the value before is put back after.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace kestrune::testing {

class TmpdirVariable {
 public:
  explicit TmpdirVariable(const std::filesystem::path& dir) {
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    ::setenv("TMPDIR", dir.c_str(), 1);
  }
  ~TmpdirVariable() {
    if (old_) {
      ::setenv("TMPDIR", old_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  TmpdirVariable(const TmpdirVariable&) = delete;
  TmpdirVariable& operator=(const TmpdirVariable&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace kestrune::testing
