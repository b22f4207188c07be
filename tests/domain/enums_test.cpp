/*
 * Checks the conversion between domain enums and their words from both sides. The typed helper
 * walks an enum's word table and demands that word, value and table position agree. The remaining
 * tests feed texts that are close to a real word and separate two ways of reading: from_word gives
 * no value for them, while the parse_ functions settle on a default of their enum. Language codes
 * are read more loosely than the rest, with blanks trimmed and case folded.
 */
#include "domain/enums.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kestrune::domain {
namespace {

// Ties the word table to the enumerators by position: the word at index i must read back as the
// enumerator whose number is i, and that enumerator must give the same word again. A table in a
// different order from the enum fails here.
template <class E>
void expect_words_round_trip() {
  const auto& words = EnumInfo<E>::words;
  for (std::size_t i = 0; i < words.size(); ++i) {
    SCOPED_TRACE(std::string(EnumInfo<E>::name) + " " + std::string(words[i]));
    const auto value = from_word<E>(words[i]);
    // Dereferencing an empty optional is undefined, so a failed read ends this walk. The assertion
    // returns from this helper alone, and the caller still goes on to its next enum.
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(static_cast<std::size_t>(*value), i);
    EXPECT_EQ(word(*value), words[i]);
  }
}

TEST(Enums, EveryWordReadsBackAsItsValue) {
  expect_words_round_trip<DocKind>();
  expect_words_round_trip<InvoiceStatus>();
  expect_words_round_trip<LineType>();
  expect_words_round_trip<VatTreatment>();
  expect_words_round_trip<DocLang>();
  expect_words_round_trip<CostMode>();
  expect_words_round_trip<ItemKind>();
  expect_words_round_trip<ChargeKind>();
  expect_words_round_trip<Frequency>();
  // The round trip still passes when table and enum are renumbered together, so two numbers are
  // pinned as well.
  EXPECT_EQ(static_cast<int>(InvoiceStatus::partially_paid), 2);
  EXPECT_EQ(static_cast<int>(InvoiceStatus::expired), 8);
}

// One capital, one outer blank or a hyphen in place of the underscore is enough for a refusal, and
// the empty text is no word either.
TEST(Enums, ExactReadingRefusesVariants) {
  for (const char* text : {"Quote", "QUOTE", " quote", "quote ", "credit-note", "creditnote", ""}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(from_word<DocKind>(text).has_value());
  }
}

TEST(Enums, StoredTextFallsBack) {
  struct Case {
    const char* name;
    std::string got;
    std::string expected;
  };
  // Near misses stand beside accepted words, which shows both the default and the exact match.
  // "credit" is not completed to "credit_note" but becomes "invoice", and " paid" becomes "draft"
  // because these readers do not trim.
  const Case cases[] = {
      {"kind_credit", std::string(word(parse_doc_kind("credit"))), "invoice"},
      {"kind_credit_note", std::string(word(parse_doc_kind("credit_note"))), "credit_note"},
      {"status_capital", std::string(word(parse_invoice_status("Paid"))), "draft"},
      {"status_leading_blank", std::string(word(parse_invoice_status(" paid"))), "draft"},
      {"status_expired", std::string(word(parse_invoice_status("expired"))), "expired"},
      {"line_type_upper", std::string(word(parse_line_type("TEXT"))), "item"},
      {"line_type_text", std::string(word(parse_line_type("text"))), "text"},
      {"vat_leading_blank", std::string(word(parse_vat_treatment(" zero"))), "standard"},
      {"vat_reverse", std::string(word(parse_vat_treatment("reverse"))), "reverse"},
      {"frequency_capital", std::string(word(parse_frequency("Weekly"))), "monthly"},
      {"frequency_yearly", std::string(word(parse_frequency("yearly"))), "yearly"},
      {"item_kind_goods", std::string(word(parse_item_kind("goods"))), "service"},
      {"item_kind_empty", std::string(word(parse_item_kind(""))), "service"},
      {"item_kind_product", std::string(word(parse_item_kind("product"))), "product"},
      {"charge_kind_percent", std::string(word(parse_charge_kind("percent"))), "fixed"},
      {"charge_kind_percentage", std::string(word(parse_charge_kind("percentage"))), "percentage"},
      {"cost_mode_upper", std::string(word(parse_cost_mode("WIK"))), "none"},
      {"cost_mode_wik", std::string(word(parse_cost_mode("wik"))), "wik"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.expected);
  }
}

TEST(Enums, DocLangTrimsAndFoldsAscii) {
  // The no-break space after "en" counts as a blank to trim. A longer text is not matched by its
  // start, so "fr-BE" and "english" give nl, the same default as the empty text.
  const std::pair<const char*, DocLang> cases[] = {
      {"EN", DocLang::en},    {" en\u00a0", DocLang::en}, {"De", DocLang::de}, {"fr", DocLang::fr}, {"nl", DocLang::nl},
      {"fr-BE", DocLang::nl}, {"english", DocLang::nl},   {"xx", DocLang::nl}, {"", DocLang::nl},   {"be", DocLang::nl},
  };
  for (const auto& [text, lang] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_doc_lang(text), lang);
  }
}

}  // namespace
}  // namespace kestrune::domain
