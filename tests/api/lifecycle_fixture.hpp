// The document tests of what follows a draft (finalizing, derived documents, payments), with a
// fake webhook receiver on 127.0.0.1 that records the events and checks nothing itself.
#pragma once

#include <string>

#include "api/invoices_fixture.hpp"
#include "core/time.hpp"
#include "storage/settings_store.hpp"
#include "support/fake_http.hpp"
#include "support/receiver_hmac.hpp"

namespace kestrune::api::testing::documents {

using test::receiver_hmac;

inline std::string today_text() { return core::format_date(core::today_local()); }

class LifecycleTest : public DocumentsTest {
 protected:
  // Points the company's webhooks at `url`, the secret stored sealed as the settings route
  // stores it.
  void set_receiver(const std::string& url, const std::string& secret = "", const std::string& company = "default") {
    server.set_setting(company, "webhook_url", url);
    server.write([&](storage::Tx& tx) {
      return storage::set_credential_setting(tx, *server.state().secret_key, company, "webhook_secret", secret);
    });
  }

  Reply finalize(const std::string& id, const std::string& company_query = "") const {
    return call("POST", "/api/v1/invoices/" + id + "/finalize" + company_query);
  }
  // A finalized document of `body`; its number.
  std::string numbered(const json& body, std::string* id_out = nullptr) const {
    const std::string id = create(body);
    const auto reply = finalize(id);
    EXPECT_EQ(reply.status, 200) << reply.body;
    if (id_out) *id_out = id;
    return reply.json.value("number", "");
  }
  json stored(const std::string& id) const { return call("GET", "/api/v1/invoices/" + id).json; }

  test::FakeHttp receiver;
};

}  // namespace kestrune::api::testing::documents
