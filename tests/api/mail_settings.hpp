// Points a company's outgoing mail at a fake SMTP peer on 127.0.0.1: plain SMTP without
// STARTTLS, sender "facturen@example.nl".
#pragma once

#include <string>

#include "api/api_fixture.hpp"
#include "support/fake_smtp.hpp"

namespace kestrune::api::testing {

inline void send_mail_through(const TestServer& server, const test::FakeSmtp& smtp,
                              const std::string& company = "default") {
  server.set_setting(company, "smtp_host", "127.0.0.1");
  server.set_setting(company, "smtp_port", std::to_string(smtp.port()));
  server.set_setting(company, "smtp_starttls", "false");
  server.set_setting(company, "smtp_from_email", "facturen@example.nl");
}

}  // namespace kestrune::api::testing
