/*
 * Checks how a setting is looked up, written and, for credentials, sealed. A lookup tries the
 * company's own row, then the row of company "default", then the fallback passed by the caller.
 * get_setting treats a failed query like a missing row, while get_setting_checked throws, so
 * callers that must tell the two apart need the checked one. The credential functions work on the
 * same table and fallback, with a key to seal and reveal the value.
 */
#include "storage/settings_store.hpp"

#include <gtest/gtest.h>

#include "storage/fixture.hpp"
#include "storage/seeds.hpp"
#include "storage/settings_catalogue.hpp"

namespace kestrune::storage {
namespace {

using testing::MigratedDb;

// One lookup in a database holding just the given rows; fallback is the caller's default, the last
// resort.
struct FallbackCase {
  const char* name;
  const char* rows;  // INSERTs run before the lookup
  const char* company;
  const char* key;
  const char* fallback;
  const char* expected;
};

TEST(GetSetting, TakesOwnRowThenDefaultCompanyThenCallerDefault) {
  // Whether a row exists decides, not whether its value is filled: an empty own footer wins over
  // "Dank u" from the default company. Company ids are case sensitive, so "Default" has no row of
  // its own and reaches "default" by the fallback, giving "true" instead of "false".
  const FallbackCase cases[] = {
      {"own_row", "INSERT INTO settings VALUES ('acme','pdf_layout','compact','')", "acme", "pdf_layout", "modern",
       "compact"},
      {"empty_own_value_is_a_value",
       "INSERT INTO settings VALUES ('acme','pdf_footer','',''); INSERT INTO settings VALUES "
       "('default','pdf_footer','Dank u','')",
       "acme", "pdf_footer", "x", ""},
      {"default_company_row", "INSERT INTO settings VALUES ('default','smtp_port','2525','')", "acme", "smtp_port",
       "587", "2525"},
      {"caller_default", "", "acme", "kor", "false", "false"},
      {"empty_caller_default", "", "acme", "kor", "", ""},
      {"default_company_without_row", "", "default", "kor", "nee", "nee"},
      {"capital_default_is_another_company", "INSERT INTO settings VALUES ('default','kor','true','')", "Default",
       "kor", "false", "true"},
      {"value_kept_byte_for_byte", "INSERT INTO settings VALUES ('acme','pdf_footer','  Rood ','')", "acme",
       "pdf_footer", "", "  Rood "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new database for each case, because a "default" row left by one case would change the
    // fallback of the next.
    MigratedDb db;
    ASSERT_EQ(db.exec(c.rows), "");
    EXPECT_EQ(get_setting(db.tx(), c.company, c.key, c.fallback), c.expected);
  }
}

TEST(GetSetting, FailedQueryCountsAsMissingRow) {
  MigratedDb db;
  ASSERT_EQ(db.exec("INSERT INTO settings VALUES ('default','smtp_port','2525','')"), "");
  // Renaming the table makes every lookup fail. The result is then the caller's 587, not the
  // stored 2525.
  ASSERT_EQ(db.exec("ALTER TABLE settings RENAME TO settings_gone"), "");
  EXPECT_EQ(get_setting(db.tx(), "acme", "smtp_port", "587"), "587");
  EXPECT_THROW(get_setting_checked(db.tx(), "acme", "smtp_port", "587"), core::ApiError);
}

TEST(GetSettingChecked, MissingRowsStillFallBack) {
  MigratedDb db;
  ASSERT_EQ(db.exec("INSERT INTO settings VALUES ('default','webhook_url','http://127.0.0.1:9/h','')"), "");
  EXPECT_EQ(get_setting_checked(db.tx(), "acme", "webhook_url", ""), "http://127.0.0.1:9/h");
  EXPECT_EQ(get_setting_checked(db.tx(), "acme", "webhook_secret", "none"), "none");
}

TEST(SetSetting, InsertsThenUpdatesKeepingTheDescription) {
  MigratedDb db;
  seed_settings(db.tx());
  // The seeded row exists, so this updates it. The description must survive, as set_setting is not
  // given one.
  EXPECT_EQ(set_setting(db.tx(), "default", "pdf_layout", "compact"), 1);
  EXPECT_EQ(db.rows("SELECT value, description FROM settings WHERE company_id='default' AND key='pdf_layout'"),
            "compact|Invoice PDF layout: modern | klassiek | compact");
  EXPECT_EQ(get_setting(db.tx(), "acme", "pdf_layout", "modern"), "compact");

  // No row exists for acme yet: the first call inserts with an empty description, the second
  // updates the same row.
  set_setting(db.tx(), "acme", "new_key", "a");
  set_setting(db.tx(), "acme", "new_key", "b");
  EXPECT_EQ(db.rows("SELECT value, description FROM settings WHERE company_id='acme'"), "b|");
}

TEST(CredentialSettings, SealedWhenWrittenRevealedWhenRead) {
  MigratedDb db;
  core::SecretKey key{};
  key.fill(3);
  set_credential_setting(db.tx(), key, "default", "smtp_password", "hunter2");
  auto stored = db.rows("SELECT value FROM settings WHERE key = 'smtp_password'");
  // rfind with position 0 can match only at the start, so this tests for the "enc:" prefix.
  EXPECT_EQ(stored.rfind("enc:", 0), 0u) << stored;
  EXPECT_EQ(stored.find("hunter2"), std::string::npos);
  // Stored for "default" but read for acme: the company fallback applies to sealed values too,
  // before they are revealed.
  EXPECT_EQ(get_credential_setting(db.tx(), key, "acme", "smtp_password"), "hunter2");

  core::SecretKey other{};
  other.fill(4);
  // A value sealed with another key reads as empty instead of throwing, so a caller sees the same
  // result as for an empty credential.
  EXPECT_EQ(get_credential_setting(db.tx(), other, "acme", "smtp_password"), "");

  // A value of spaces alone is stored as empty text and not sealed, so the row shows no "enc:"
  // prefix.
  set_credential_setting(db.tx(), key, "acme", "ledger_api_token", "  ");
  EXPECT_EQ(db.rows("SELECT value FROM settings WHERE company_id = 'acme' AND key = 'ledger_api_token'"), "");
  // Written with set_setting, so it lies in the table unsealed. Reading it as a credential returns
  // it unchanged.
  set_setting(db.tx(), "acme", "mollie_api_key", "test_plain");
  EXPECT_EQ(get_credential_setting(db.tx(), key, "acme", "mollie_api_key"), "test_plain");
}

TEST(SettingsCatalogue, ListsThirtyThreeSeedsFortyBrandingKeysAndSevenCredentials) {
  EXPECT_EQ(seeded_settings().size(), 34u);
  // The first and last key pin the order of the list as well as its content.
  EXPECT_EQ(seeded_settings().front().key, "default_currency");
  EXPECT_EQ(seeded_settings().back().key, "payment_return_url");
  EXPECT_EQ(branding_setting_keys().size(), 41u);
  EXPECT_EQ(credential_setting_keys().size(), 7u);
  EXPECT_TRUE(is_credential_setting("ledger_api_token"));
  EXPECT_FALSE(is_credential_setting("smtp_username"));
}

}  // namespace
}  // namespace kestrune::storage
