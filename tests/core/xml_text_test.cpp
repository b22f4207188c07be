/*
 * Pins how text is made fit for an XML document. A table runs each input through the plain escaper
 * and the one that also escapes quotes, and a second test holds counting and cutting to the
 * characters the document would keep.
 */
#include "core/xml_text.hpp"

#include <gtest/gtest.h>

namespace kestrune::core {
namespace {

TEST(XmlText, EscapesMarkupAndDropsWhatXmlForbids) {
  // The two expected columns differ in the quotes row alone: both functions drop the same input
  // and escape an ampersand even where it already begins an entity.
  const struct {
    const char* name;
    std::string in;
    std::string text;        // escape_xml_text
    std::string quotes_too;  // escape_xml_text_and_quotes
  } cases[] = {
      {"markup", "A & B <C>", "A &amp; B &lt;C&gt;", "A &amp; B &lt;C&gt;"},
      {"escaped_once", "&amp;", "&amp;amp;", "&amp;amp;"},
      {"quotes", "\"O'Brien\" Caf\xC3\xA9", "\"O'Brien\" Caf\xC3\xA9", "&quot;O&apos;Brien&quot; Caf\xC3\xA9"},
      {"empty", "", "", ""},

      {"tab_lf_cr_kept", "a\tb\nc\rd", "a\tb\nc\rd", "a\tb\nc\rd"},
      {"controls_dropped", std::string("a\x01") + '\0' + "b\x1f\x7f", "ab\x7f", "ab\x7f"},
      {"noncharacters_dropped", "a\xEF\xBF\xBE\xEF\xBF\xBF|", "a|", "a|"},
      {"astral_kept", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},

      {"broken_utf8_dropped", "a\xC3(b\xFF", "a(b", "a(b"},
      {"surrogate_dropped", "a\xED\xA0\x80|", "a|", "a|"},
      {"overlong_dropped", "a\xC0\xBC\xE0\x80\xBC|", "a|", "a|"},
      {"beyond_unicode_dropped", "a\xF4\x90\x80\x80|", "a|", "a|"},
      {"cut_sequence_dropped", "a\xE2\x82", "a", "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(escape_xml_text(c.in), c.text);
    EXPECT_EQ(escape_xml_text_and_quotes(c.in), c.quotes_too);
  }
}

TEST(XmlText, CountsAndCutsWrittenCharacters) {
  EXPECT_EQ(xml_text_length("A & B"), 5u);
  EXPECT_EQ(xml_text_length("\xC3\x89\xC3\xA9n"), 3u);
  EXPECT_EQ(xml_text_length("a\x01"
                            "b\xFF"),
            2u);  // what the document drops does not count
  EXPECT_EQ(cut_xml_text("\xC3\x89\xC3\xA9n", 2), "\xC3\x89\xC3\xA9");
  // The cut returns raw input, not escaped text. The control character stays in the result but
  // takes none of the 2, so "b" still fits; in the next check it lies past the limit and goes.
  EXPECT_EQ(cut_xml_text("a\x01"
                         "bc",
                         2),
            "a\x01"
            "b");
  EXPECT_EQ(cut_xml_text("ab\x01", 2), "ab");
  EXPECT_EQ(cut_xml_text("abc", 5), "abc");
}

}  // namespace
}  // namespace kestrune::core
