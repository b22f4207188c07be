/*
 * Runs the invoice e-mail route against a fake SMTP server and checks what that server received. A
 * document is created and finalized over HTTP, posted to its `/email` path, and the captured
 * message is taken apart into its head and MIME parts. Server settings, relation rows and the list
 * of captured messages are shared within a test, so the order of SQL changes, setting changes and
 * calls decides which outcome is seen.
 */
#include "api/invoices_fixture.hpp"
#include "api/mail_settings.hpp"
#include "deliver/http_client.hpp"
#include "storage/company_assets.hpp"
#include "storage/settings_store.hpp"
#include "support/fake_smtp.hpp"

namespace kestrune::api::testing::documents {
namespace {

class DocumentEmail : public DocumentsTest {
 protected:
  // The body runs once the members exist, so `smtp` can be used here although it is declared last
  // in the class.
  DocumentEmail() {
    testing::send_mail_through(server, smtp);
    sql("UPDATE relations SET email = 'klant@example.nl' WHERE company_id = 'default'");
  }
  std::string finalized(const std::string& kind = "invoice") {
    // Finalizing is part of the setup because the e-mail route refuses a draft with
    // `error.payment.not_finalized`.
    const std::string id = create({{"kind", kind},
                                   {"relation_id", "000001"},
                                   {"issue_date", "2025-03-01"},
                                   {"lines", {item_line(1, "2", "10")}}});
    EXPECT_EQ(call("POST", "/api/v1/invoices/" + id + "/finalize").status, 200);
    return id;
  }
  std::string number(const std::string& id) { return call("GET", "/api/v1/invoices/" + id).json["invoice"]["number"]; }

  test::FakeSmtp smtp{{.offer_starttls = false, .auth = ""}};
};

TEST_F(DocumentEmail, SendsTheCoveringTextAndThePdf) {
  const std::string id = finalized();
  EXPECT_EQ(call("POST", "/api/v1/invoices/" + id + "/email").json,
            (json{{"status", "sent"}, {"to", "klant@example.nl"}}));
  ASSERT_EQ(smtp.messages().size(), 1u);
  const auto [head, parts] = test::parse_mime(smtp.messages()[0]);
  const std::string nr = number(id);
  EXPECT_NE(head.find("Subject: Factuur " + nr + "\r\n"), std::string::npos);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].content, "Beste Klant,\n\nHierbij factuur " + nr + " als bijlage.\n\nMet vriendelijke groet");
  EXPECT_NE(parts[1].headers.find("filename=\"factuur-" + nr + ".pdf\""), std::string::npos);
  EXPECT_TRUE(parts[1].content.starts_with("%PDF-"));
}

// A relation's name longer than a header line may be: folded at its spaces, or written as
// encoded words where it has none; either way the receiver reads the name back whole.
TEST_F(DocumentEmail, LongRecipientNamesKeepTheHeaderLinesWithinTheLimit) {
  // The phrase is 18 characters, so the loop stops after 69 rounds at 1242, and "BV" makes it
  // 1244: well over one header line, with spaces to fold at.
  std::string spaced;
  while (spaced.size() < 1230) spaced += "Bakkerij De Vries ";
  spaced += "BV";
  for (const std::string& name : {spaced, std::string(1230, 'V')}) {
    sql("UPDATE relations SET name = '" + name + "' WHERE company_id = 'default'");
    const std::string id = finalized();
    ASSERT_EQ(call("POST", "/api/v1/invoices/" + id + "/email").status, 200);
    // Both rounds deliver to the same fake server, so the last message is the one of this round.
    const std::string message = smtp.messages().back();
    const auto [head, parts] = test::parse_mime(message);
    // 998 is the mail standard's limit for a line, not counting its CRLF.
    EXPECT_LE(test::longest_line(message), 998u);
    EXPECT_EQ(test::header_value(head, "To"), name + " <klant@example.nl>");
  }
}

TEST_F(DocumentEmail, EnglishCreditNoteWithTerms) {
  sql("UPDATE relations SET lang = 'en' WHERE company_id = 'default'");
  server.set_setting("default", "attach_terms", "true");
  // The bytes are no real PDF; they only have to come back unchanged as the third part.
  server.write([&](storage::Tx& tx) {
    return storage::put_company_asset(tx, "default", "terms", "application/pdf", "%PDF-terms");
  });
  const std::string id = finalized("credit_note");
  ASSERT_EQ(call("POST", "/api/v1/invoices/" + id + "/email").status, 200);
  const auto [head, parts] = test::parse_mime(smtp.messages().at(0));
  const std::string nr = number(id);
  EXPECT_NE(head.find("Subject: Credit note " + nr + "\r\n"), std::string::npos);
  EXPECT_EQ(parts[0].content, "Dear Klant,\n\nPlease find credit note " + nr + " attached.\n\nKind regards");
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_NE(parts[1].headers.find("filename=\"credit-note-" + nr + ".pdf\""), std::string::npos);
  // The terms keep their Dutch file name even though the relation's language is English and the
  // credit note's own file name follows it.
  EXPECT_NE(parts[2].headers.find("filename=\"algemene-voorwaarden.pdf\""), std::string::npos);
  EXPECT_EQ(parts[2].content, "%PDF-terms");
}

TEST_F(DocumentEmail, RefusalsBeforeAndAfterRendering) {
  const std::string draft =
      create({{"relation_id", "000001"}, {"issue_date", "2025-03-01"}, {"lines", {item_line(1, "1", "5")}}});
  EXPECT_EQ(call("POST", "/api/v1/invoices/" + draft + "/email").json,
            (json{{"error_key", "error.payment.not_finalized"}}));
  EXPECT_EQ(call("POST", "/api/v1/invoices/nope/email").status, 404);

  const std::string id = finalized();
  // A blank address counts as none, and the refusal differs from that of a failed delivery.
  sql("UPDATE relations SET email = ' ' WHERE company_id = 'default'");
  EXPECT_EQ(call("POST", "/api/v1/invoices/" + id + "/email").json, (json{{"error_key", "error.delivery.no_email"}}));

  // The address is put back first, so that the blank host is the only reason left for the next
  // refusal.
  sql("UPDATE relations SET email = 'klant@example.nl' WHERE company_id = 'default'");
  server.set_setting("default", "smtp_host", " ");
  EXPECT_EQ(call("POST", "/api/v1/invoices/" + id + "/email").json, (json{{"error_key", "error.delivery.failed"}}));
  EXPECT_TRUE(smtp.messages().empty());

  // A server that is not there: the answer is the same, the log tells which one and why.
  storage::testing::LogCapture log(core::kOutboundLog);
  // Capturing began after the blank-host attempt, so the single line expected below belongs to
  // this one. The text after the last colon is the system's reason and is only printed, not
  // compared.
  server.set_setting("default", "smtp_host", "127.0.0.1");
  server.set_setting("default", "smtp_port", "1");
  EXPECT_EQ(call("POST", "/api/v1/invoices/" + id + "/email").json, (json{{"error_key", "error.delivery.failed"}}));
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("warning e-mail bij smtp://127.0.0.1:1/ mislukt: ")) << lines[0];
}

}  // namespace
}  // namespace kestrune::api::testing::documents
