#include "domain/text.hpp"

#include <gtest/gtest.h>

namespace kestrune::domain {
namespace {

TEST(TrimWhiteSpace, UnicodeWhiteSpaceAtBothEnds) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"  a b  ", "a b"},
      {"\t\n\v\f\r a \r\n", "a"},
      {"\u00a0a\u00a0", "a"},              // no-break space
      {"\u3000\u2003a\u2029\u0085", "a"},  // ideographic, em space, paragraph separator, next line
      {"\u200ba\u200b", "\u200ba\u200b"},  // zero-width space is not white space
      {"\ufeffa", "\ufeffa"},              // nor is the byte-order mark
      {" \xff ", "\xff"},                  // invalid UTF-8 stops the trimming
      {" \xe3\x80", "\xe3\x80"},           // truncated sequence at the end
      {" \u00a0 ", ""},
      {"", ""},
  };
  for (const auto& [text, trimmed] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(trim_white_space(text), trimmed);
  }
  EXPECT_TRUE(is_blank(" \u2028 "));
  EXPECT_FALSE(is_blank(" . "));
}

}  // namespace
}  // namespace kestrune::domain
