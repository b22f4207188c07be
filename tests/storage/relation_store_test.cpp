/*
 * Exercises the store of relations against a migrated database: round trips, updates, name search,
 * deletes and drawn ids. Rows come in through insert_relation where the fields matter and through
 * add_relation where only an id and a name do. Raw SQL then shows what is really stored, such as
 * NULL against an empty string, which a round trip alone could hide.
 */
#include "storage/relation_store.hpp"

#include <gtest/gtest.h>

#include "storage/samples.hpp"

namespace kestrune::storage {
namespace {

using domain::Relation;
using testing::add_relation;
using testing::contains;
using testing::error_of;
using testing::MigratedDb;

class RelationStore : public ::testing::Test {
 protected:
  std::optional<Relation> get(const std::string& id, const std::string& company = "acme") const {
    return get_relation(db.tx(), company, id);
  }
  // Joins the names in the order listed, so one string checks both the selection and the sorting.
  std::string names(const std::optional<std::string>& search) const {
    std::string out;
    for (const auto& r : list_relations(db.tx(), "acme", search)) out += (out.empty() ? "" : ",") + r.name;
    return out;
  }
  void insert(const Relation& r) const { insert_relation(db.tx(), r); }
  // Commits the draw, so that a following one continues from it.
  std::string draw(const std::string& company = "acme") const {
    auto tx = db.pool().write();
    auto id = next_relation_id(tx, company);
    tx.commit();
    return id;
  }

  MigratedDb db{MigratedDb::Where::File};
};

// The name has outer blanks and contact is empty rather than absent, so trimming or turning ""
// into NULL would break equality. Language and segment differ from the column defaults, so a field
// left out of the insert shows.
Relation full_relation() {
  Relation r;
  r.company_id = "acme";
  r.id = "000007";
  r.name = " Caf\xc3\xa9 Noord ";
  r.contact = "";
  r.email = "info@example.nl";
  r.telephone = "010-1234567";
  r.commerce_nr = "12345678";
  r.tax_ident = "NL001234567B01";
  r.lang = domain::DocLang::de;
  r.street = "Kade 1";
  r.postal_code = "3011 AA";
  r.city = "Rotterdam";
  r.country = "NL";
  r.iban = "NL91ABNA0417164300";
  r.sepa_mandate_ref = "M-1";
  r.sepa_mandate_date = "2024-01-31";
  r.default_discount_pct = "2.5";
  r.segment = "particulier";
  return r;
}

TEST_F(RelationStore, ReadsBackWhatItWroteAbsentAndEmptyApart) {
  Relation full = full_relation();
  insert(full);
  EXPECT_EQ(get("000007"), full);

  Relation bare;
  bare.company_id = "acme";
  bare.id = "000008";
  bare.name = "Kaal";
  insert(bare);
  EXPECT_EQ(get("000008"), bare);
  // The bare record equals what was read back, so the defaults of the record and these stored
  // words have to agree.
  EXPECT_EQ(db.rows("SELECT contact IS NULL, lang, country, segment FROM relations WHERE id = '000008'"),
            "1|nl|NL|zakelijk");
  EXPECT_EQ(db.rows("SELECT contact IS NULL FROM relations WHERE id = '000007'"), "0");
}

TEST_F(RelationStore, InsertOfATakenIdFailsAsStorage) {
  insert(full_relation());
  auto error = error_of([&] { insert(full_relation()); });
  EXPECT_TRUE(contains(error, "Storage: ") && contains(error, "UNIQUE constraint failed")) << error;
}

TEST_F(RelationStore, UpdateOverwritesEveryFieldInItsOwnPlace) {
  insert(full_relation());
  // The optional fields left unset here were filled before, so the update must clear them as well
  // as write the new values.
  Relation changed;
  changed.company_id = "acme";
  changed.id = "000007";
  changed.name = "Nieuw";
  changed.segment = "overheid";
  changed.default_discount_pct = "7";
  changed.sepa_mandate_ref = "M-2";
  {
    update_relation(db.tx(), changed);
    Relation missing = changed;
    missing.id = "999999";
    update_relation(db.tx(), missing);  // no row: no effect, no error
  }
  EXPECT_EQ(get("000007"), changed);
  // Still one row: updating the unknown id 999999 did not insert it.
  EXPECT_EQ(db.rows("SELECT count(*) FROM relations"), "1");
}

TEST_F(RelationStore, LangIsReadLenientlyAndWrittenBackAsItsWord) {
  add_relation(db, "acme", "000001");
  add_relation(db, "acme", "000002");
  // 'EN ' is matched without regard to case or the trailing blank; 'es' is no known language and
  // becomes nl.
  ASSERT_EQ(db.exec("UPDATE relations SET lang = 'EN ' WHERE id = '000001'; "
                    "UPDATE relations SET lang = 'es' WHERE id = '000002'"),
            "");
  EXPECT_EQ(get("000001")->lang, domain::DocLang::en);
  EXPECT_EQ(get("000002")->lang, domain::DocLang::nl);
  // Writing the record back replaces the lenient spelling 'EN ' by "en".
  update_relation(db.tx(), *get("000001"));
  EXPECT_EQ(db.rows("SELECT lang FROM relations WHERE id = '000001'"), "en");
}

TEST_F(RelationStore, ListsByNameAndSearchesNameAndTaxIdent) {
  add_relation(db, "acme", "1", "alpha");
  add_relation(db, "acme", "2", "Zeta");
  add_relation(db, "acme", "3", "ACME Holding");
  add_relation(db, "acme", "4", "\xc3\x89tienne");
  add_relation(db, "acme", "5", "Belasting");
  ASSERT_EQ(db.exec("UPDATE relations SET tax_ident = 'NLACME01' WHERE id = '5'"), "");
  struct Case {
    const char* name;
    std::optional<std::string> search;
    const char* found;
  };
  // A search is trimmed first, including the no-break space (0xc2 0xa0), and a blank one lists
  // everything. "acme" finds one name and, through NLACME01, one tax_ident. Case folding covers
  // ASCII only, so the small accented letter misses its capital. Percent and underscore keep their
  // wildcard meaning.
  const Case cases[] = {
      {"absent", std::nullopt, "ACME Holding,Belasting,Zeta,alpha,\xc3\x89tienne"},
      {"blanks", " \t\xc2\xa0", "ACME Holding,Belasting,Zeta,alpha,\xc3\x89tienne"},
      {"ascii letters in any case, tax_ident too", "acme", "ACME Holding,Belasting"},
      {"trimmed", "  zeta ", "Zeta"},
      {"other letters exactly", "\xc3\xa9", ""},
      {"percent matches all", "%", "ACME Holding,Belasting,Zeta,alpha,\xc3\x89tienne"},
      {"underscore is one character", "ze_a", "Zeta"},
      {"a quote stays text", "' OR 1=1 --", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(names(c.search), c.found);
  }
}

TEST_F(RelationStore, ExistsAndDeleteLookAtTheOneRowOnly) {
  add_relation(db, "acme", "000001");
  EXPECT_TRUE(relation_exists(db.tx(), "acme", "000001"));
  EXPECT_FALSE(relation_exists(db.tx(), "acme", "000002"));
  delete_relation(db.tx(), "acme", "000002");
  delete_relation(db.tx(), "acme", "000001");
  EXPECT_FALSE(relation_exists(db.tx(), "acme", "000001"));
}

TEST_F(RelationStore, DrawnIdsArePaddedPerCompanyAndSkipTakenOnes) {
  EXPECT_EQ(draw(), "000001");
  EXPECT_EQ(draw(), "000002");
  EXPECT_EQ(draw("other"), "000001");

  add_relation(db, "acme", "000003");  // stored earlier under a given id
  add_relation(db, "acme", "000004");
  // The counter stands at 2 while 3 and 4 are taken by rows, so the draw moves on to 5.
  EXPECT_EQ(draw(), "000005");

  // Six digits are a minimum width, so the number after 999999 simply grows to seven.
  ASSERT_EQ(db.exec("UPDATE sequences SET current = 999999 WHERE company_id = 'acme' AND name = 'relation'"), "");
  EXPECT_EQ(draw(), "1000000");
}

TEST_F(RelationStore, ADrawInATransactionThatRollsBackIsNotTaken) {
  {
    // The transaction ends with the block and without a commit, which undoes the step of the
    // counter.
    auto tx = db.pool().write();
    EXPECT_EQ(next_relation_id(tx, "acme"), "000001");
  }
  EXPECT_EQ(draw(), "000001");
}

}  // namespace
}  // namespace kestrune::storage
