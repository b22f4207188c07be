/*
 * Stores SMTP settings for a company and for "default" and checks what read_smtp_settings makes of
 * them: the host falls back to the default company, and only exact spellings count.
 */
#include "service/delivery.hpp"

#include <gtest/gtest.h>

#include "storage/fixture.hpp"
#include "storage/settings_store.hpp"

namespace kestrune::service {
namespace {

TEST(SmtpSettings, ReadWithFallbackAndStrictSwitches) {
  storage::testing::MigratedDb db;
  core::SecretKey key{};
  key.fill(9);
  storage::set_setting(db.tx(), "default", "smtp_host", "mail.example.nl");
  storage::set_setting(db.tx(), "acme", "smtp_port", "+25");
  storage::set_setting(db.tx(), "acme", "smtp_starttls", "False");
  storage::set_credential_setting(db.tx(), key, "acme", "smtp_password", "geheim");

  auto s = read_smtp_settings(db.pool(), key, "acme");
  EXPECT_EQ(s.host, "mail.example.nl");
  EXPECT_EQ(s.port, 25);
  EXPECT_EQ(s.password, "geheim");
  // "False" with a capital doesn't switch STARTTLS off.
  EXPECT_TRUE(s.starttls);

  storage::set_setting(db.tx(), "acme", "smtp_starttls", "false");
  storage::set_setting(db.tx(), "acme", "smtp_port", " 25");
  s = read_smtp_settings(db.pool(), key, "acme");
  EXPECT_FALSE(s.starttls);
  // A leading space makes the port unreadable, so 587 is used, whereas "+25" was accepted above.
  EXPECT_EQ(s.port, 587);
}

}  // namespace
}  // namespace kestrune::service
