/*
 * Exercises storing, listing and loading documents against a real database. Documents are made
 * through create_document, which picks the id and starts every document as a draft. States that it
 * can't produce, such as a numbered draft, are set by SQL afterwards. All reads go by company, so
 * another company's document looks the same as one that doesn't exist.
 */
#include "service/documents.hpp"

#include <gtest/gtest.h>

#include "storage/samples.hpp"

namespace kestrune::service {
namespace {

using domain::DocKind;
using domain::Invoice;
using domain::InvoiceStatus;
using storage::testing::add_relation;
using storage::testing::contains;
using storage::testing::error_of;
using storage::testing::MigratedDb;
using storage::testing::sample_invoice;

// Relation 000001 is created for acme alone. The sample invoices refer to it, so they can be
// stored for acme and fail for any other company.
class DocumentService : public ::testing::Test {
 protected:
  DocumentService() { add_relation(db, "acme", "000001"); }
  MigratedDb db{MigratedDb::Where::File};
};

TEST_F(DocumentService, CreateStoresAFreshDraftWithoutNumber) {
  // The submitted id, number and status are all ones the service must ignore, whereas the kind and
  // the notes must be kept.
  Invoice submitted = sample_invoice("acme", "chosen-id");
  submitted.number = "2025-0001";
  submitted.status = InvoiceStatus::paid;
  submitted.kind = DocKind::quote;
  submitted.notes = "Bedankt";

  const std::string first = create_document(db.pool(), submitted);
  // Submitting the same document again makes a second one: the id in the request doesn't serve as
  // a key.
  const std::string second = create_document(db.pool(), submitted);
  EXPECT_NE(first, second);
  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);

  // Only the id, number and status may differ from what was submitted; comparing whole invoices
  // catches any other field that changes or gets lost.
  Invoice expected = submitted;
  expected.id = first;
  expected.number.reset();
  expected.status = InvoiceStatus::draft;
  EXPECT_EQ(get_document(db.pool(), "acme", first), expected);
  EXPECT_EQ(get_document(db.pool(), "acme", "chosen-id"), std::nullopt);
}

TEST_F(DocumentService, ARefusedDocumentStoresNothing) {
  Invoice no_relation = sample_invoice("acme", "");
  no_relation.relation_id = " ";
  Invoice no_lines = sample_invoice("acme", "");
  no_lines.lines.clear();
  Invoice foreign_relation = sample_invoice("other", "");  // relation 000001 is acme's

  // These two are refused by validation. The foreign relation passes that and fails on a database
  // constraint instead, hence the different kind of error.
  EXPECT_EQ(error_of([&] { create_document(db.pool(), no_relation); }), "Validation: error.invoice.no_relation");
  EXPECT_EQ(error_of([&] { create_document(db.pool(), no_lines); }), "Validation: error.invoice.no_lines");
  const auto error = error_of([&] { create_document(db.pool(), foreign_relation); });
  EXPECT_TRUE(contains(error, "relation_id bestaat niet binnen deze company")) << error;
  // Adding both counts shows that no lines were left behind without their invoice either.
  EXPECT_EQ(db.rows("SELECT (SELECT count(*) FROM invoices) + (SELECT count(*) FROM invoice_lines)"), "0");
}

TEST_F(DocumentService, ListsTheCompanysDocumentsByKindAndStatus) {
  EXPECT_TRUE(list_documents(db.pool(), "acme", std::nullopt, std::nullopt).empty());
  Invoice credit = sample_invoice("acme", "");
  credit.kind = DocKind::credit_note;
  const std::string credit_id = create_document(db.pool(), credit);
  create_document(db.pool(), sample_invoice("acme", ""));

  // Both filters apply together, and leaving one out means no restriction. The invoice made next
  // to the credit note must not show up here.
  auto credits = list_documents(db.pool(), "acme", DocKind::credit_note, InvoiceStatus::draft);
  ASSERT_EQ(credits.size(), 1u);
  EXPECT_EQ(credits[0].id, credit_id);
  // The list brings the lines along and not just the document heads.
  EXPECT_EQ(credits[0].lines.size(), 1u);
  EXPECT_EQ(list_documents(db.pool(), "acme", std::nullopt, std::nullopt).size(), 2u);
  EXPECT_TRUE(list_documents(db.pool(), "acme", std::nullopt, InvoiceStatus::sent).empty());
  EXPECT_TRUE(list_documents(db.pool(), "other", std::nullopt, std::nullopt).empty());
  EXPECT_EQ(get_document(db.pool(), "other", credit_id), std::nullopt);
}

TEST_F(DocumentService, AFinalizedDocumentIsOneWithANumberWhateverItsStatus) {
  const std::string draft = create_document(db.pool(), sample_invoice("acme", ""));
  const std::string paid = create_document(db.pool(), sample_invoice("acme", ""));
  // Set by SQL because the test is about reading: the number makes the document finalized, and the
  // status plays no part.
  db.exec("UPDATE invoices SET number = '2025-0001', status = 'paid' WHERE id = '" + paid + "'");
  // A draft that kept a number counts as finalized too.
  const std::string numbered_draft = create_document(db.pool(), sample_invoice("acme", ""));
  db.exec("UPDATE invoices SET number = '2025-0002' WHERE id = '" + numbered_draft + "'");

  EXPECT_EQ(load_finalized_document(db.pool(), "acme", paid).number, "2025-0001");
  EXPECT_EQ(load_finalized_document(db.pool(), "acme", numbered_draft).number, "2025-0002");
  // A document without a number is refused with a validation error, which sets it apart from one
  // that isn't found.
  EXPECT_EQ(error_of([&] { load_finalized_document(db.pool(), "acme", draft); }),
            "Validation: error.payment.not_finalized");
  // The document is finalized, but asking for it under another company gives the plain not-found
  // error.
  EXPECT_EQ(error_of([&] { load_finalized_document(db.pool(), "other", paid); }), "NotFound: Invoice " + paid);
  EXPECT_EQ(error_of([&] { require_document(db.pool(), "acme", "nope"); }), "NotFound: Invoice nope");
}

}  // namespace
}  // namespace kestrune::service
