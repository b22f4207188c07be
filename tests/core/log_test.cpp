/*
 * Feeds valid_log_filter single levels, name=level pairs and comma-separated lists. One bad part
 * makes the whole text invalid, as in info,kestrune=loud, while upper case and blanks around the
 * signs are accepted.
 */
#include "core/log.hpp"

#include <gtest/gtest.h>

namespace kestrune::core {
namespace {

TEST(LogFilter, WholeDirectivesOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"info", true},
      {"DEBUG", true},
      {"warn", true},
      {"kestrune=debug", true},
      {"info,kestrune_storage_sqlite=trace", true},
      {"off", true},
      {"error, kestrune = warn", true},
      {"", false},
      {"loud", false},
      {"info,kestrune=loud", false},
      {"=debug", false},
      {"a=b=c", false},
  };
  for (const auto& [text, ok] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(valid_log_filter(text), ok);
  }
}

}  // namespace
}  // namespace kestrune::core
