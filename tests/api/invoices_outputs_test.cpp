#include "api/invoices_fixture.hpp"

namespace kestrune::api::testing::documents {
namespace {

class InvoiceOutputs : public DocumentsTest {};

json draft(const std::string& kind = "invoice") {
  return {{"kind", kind}, {"relation_id", "000001"}, {"issue_date", "2025-03-01"}, {"lines", {item_line(1, "2", "10")}}};
}

TEST_F(InvoiceOutputs, UblDownloadIsAnAttachmentNamedAfterTheNumber) {
  const std::string id = create(draft());
  auto client = server.client();
  auto r = client.Get("/api/v1/invoices/" + id + "/ubl");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/xml");
  EXPECT_EQ(r->get_header_value("Content-Disposition"), "attachment; filename=\"factuur-concept.xml\"");
  EXPECT_NE(r->body.find("<cbc:ID>CONCEPT</cbc:ID>"), std::string::npos);

  ASSERT_EQ(call("POST", "/api/v1/invoices/" + id + "/finalize").status, 200);
  r = client.Get("/api/v1/invoices/" + id + "/ubl");
  const std::string number = call("GET", "/api/v1/invoices/" + id).body["invoice"]["number"];
  EXPECT_EQ(r->get_header_value("Content-Disposition"), "attachment; filename=\"factuur-" + number + ".xml\"");
}

TEST_F(InvoiceOutputs, UblAndPeppolRefusals) {
  const std::string quote = create(draft("quote"));
  EXPECT_EQ(call("GET", "/api/v1/invoices/" + quote + "/ubl").body, (json{{"error_key", "error.invoice.ubl_only_invoice"}}));
  EXPECT_EQ(call("GET", "/api/v1/invoices/nope/ubl").status, 404);
  EXPECT_EQ(call("POST", "/api/v1/invoices/nope/peppol").body, (json{{"error_key", "error.peppol.not_configured"}}));
}

}  // namespace
}  // namespace kestrune::api::testing::documents
