// Reading the interface's records: the defaults every record fills in (object and array
// form alike), a few accepted edge cases, and one table of refusals. Positions of faults are
// pinned by the reader's own tests; here the text up to " at line" is compared.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "core/body.hpp"
#include "domain/records/accounts.hpp"
#include "domain/records/audit.hpp"
#include "domain/records/bank.hpp"
#include "domain/records/catalog.hpp"
#include "domain/records/connectors.hpp"
#include "domain/records/document.hpp"
#include "domain/records/dunning.hpp"
#include "domain/records/export.hpp"
#include "domain/records/intake.hpp"
#include "domain/records/lifecycle.hpp"
#include "domain/records/recurring.hpp"
#include "domain/records/relation.hpp"
#include "record_print.hpp"

namespace {

namespace core = kestrune::core;
using namespace kestrune::domain;
using namespace std::chrono;

// Both halves of this file read their bodies through this function. It returns the record or lets
// core::Rejection out. The tests of defaults do not catch it, so a body refused there ends its
// test with that exception, and the cases after it are not run.
template <class R>
R read(std::string_view body) {
  // The content type is fixed, so the tables vary nothing but the body.
  return core::read_body<R>("application/json", body);
}

// --- defaults: the smallest object and the shortest array read as the same record ------------

struct ReadCase {
  std::string name;
  // The record type is hidden inside the function, so that cases for different records fit into
  // one array and run in one loop.
  std::function<void()> check;
};

// Builds the case for one record without running it. Both bodies must give the same expected
// record, which tests the defaults of the object form and those of the array form together. An
// empty array_body means that just the object is tried.
template <class R>
ReadCase reads(std::string name, std::string object_body, std::string array_body, R expected) {
  // Capturing by copy is needed: the parameters are gone when reads returns, while the function is
  // called later from the loop.
  return {name, [=] {
            // EXPECT lets the array form be tried even when the object form differs, and the added
            // text tells the two apart.
            EXPECT_EQ(read<R>(object_body), expected) << "object " << object_body;
            if (!array_body.empty()) {
              EXPECT_EQ(read<R>(array_body), expected) << "array " << array_body;
            }
          }};
}

// Gives back a changed copy, so an expected record can be written inside an expression as a
// default record plus the few members the body sets. What is not set stays at the record's own
// default, and the read result is compared with that too.
template <class R>
R with(R rec, auto&& change) {
  change(rec);
  return rec;
}

// An object may leave out a member with a default wherever it stands. An array can leave out
// elements only at its end, so it has to spell out what comes before the last required one. The
// array for the invoice line therefore writes the type item and a null, and leaves the last two of
// its nine elements to their defaults.
TEST(RecordDefaults, SmallestBodies) {
  // Some members may be absent from an object but must be present in an array, if only as null:
  // send reads from {} but needs [null], and save needs three nulls. The customer reference and
  // the preview read from [] as well. Expected records written with braces rely on the order of
  // the fields in the struct, so a field moved or inserted there shifts the values here.
  const ReadCase cases[] = {
      // documents
      reads("invoice", R"({"relation_id":"000001","issue_date":"2025-01-31","lines":[]})",
            R"(["","","invoice",null,null,"000001","2025-01-31",null,"EUR",null,null,null,null,"draft",false,[]])",
            with(Invoice{},
                 [](Invoice& d) {
                   // The object gives the relation, the date and an empty list of lines. The array
                   // also writes invoice, EUR, draft and false, because they stand before the
                   // lines, so the comparison pins these as the defaults.
                   d.relation_id = "000001";
                   d.issue_date = 2025y / January / 31d;
                 })),
      reads("invoice line", R"({"line_nr":1,"description":"d","quantity":"2","unit_price":"3","vat":"zero"})",
            R"([1,"item","d","2",null,"3","zero"])",
            InvoiceLine{1, LineType::item, "d", "2", {}, "3", VatTreatment::zero, {}, {}}),
      reads("preview", "{}", "[]", PreviewBody{}),

      // relations
      reads("relation", R"({"name":"A"})", R"(["","","A"])", with(Relation{}, [](Relation& r) { r.name = "A"; })),

      // catalog and charges
      reads("catalog item", R"({"kind":"product","description":"d","unit_price":"1","vat":"zero"})",
            R"(["","","product","d",null,"1","zero"])",
            CatalogItem{"", "", ItemKind::product, "d", {}, "1", VatTreatment::zero, false, {}, {}, {}}),
      reads("bundle component", R"({"item_id":"ART-00001","quantity":"2"})", R"(["ART-00001","2"])",
            BundleComponent{"ART-00001", "2", ""}),
      reads("charge", R"({"name":"n","amount":"2.5","vat":"standard"})", R"(["","","n","fixed","2.5","standard"])",
            Charge{"", "", "n", ChargeKind::fixed, "2.5", VatTreatment::standard, {}, true}),
      reads("catalog import", R"({"content":"c"})", R"([null,"c"])", CatalogImportBody{{}, "c"}),

      // dunning and recurring
      reads("dunning level", R"({"ordinal":1,"name":"n","days_after_due":7})", R"(["","",1,"n",7])",
            DunningLevel{"", "", 1, "n", 7, CostMode::none, {}, false, {}, true}),
      reads("dunning text", R"({"level_ordinal":1,"segment":"*","subject":"s","body":"b"})", R"(["",1,"*","s","b"])",
            DunningText{"", 1, "*", "s", "b"}),
      reads("send", "{}", "[null]", SendBody{}),
      reads("recurring template",
            R"({"relation_id":"000001","title":"t","start_date":"2025-01-01","next_run":"2025-02-01","lines":[]})",
            R"(["","","000001","t","monthly","2025-01-01",null,"2025-02-01",true,false,30,"EUR",false,null,null,[]])",
            with(RecurringTemplate{},
                 [](RecurringTemplate& t) {
                   // The words monthly and EUR, the number 30 and the flags in the array must
                   // equal what the object form fills in by itself, because both are compared with
                   // this one record.
                   t.relation_id = "000001";
                   t.title = "t";
                   t.start_date = 2025y / January / 1d;
                   // The two dates are a month apart, so a mix-up of the first day and the next
                   // run would show.
                   t.next_run = 2025y / February / 1d;
                 })),

      // accounts, companies, connectors
      reads("user create", R"({"username":"u","password":"p"})", R"(["u","p"])", UserCreateBody{"u", "p", {}, false}),
      reads("user update", "{}", "[]", UserUpdateBody{}),
      reads("api key create", "{}", "[null,null]", ApiKeyCreateBody{}),
      reads("save", "{}", "[null,null,null]", SaveBody{{}, {}, {}, nullptr, nullptr, true, 0}),

      // integration intake
      reads("sale", R"({"external_ref":"s1","customer":{},"lines":[]})", R"(["s1",null,{},null,null,null,false,[]])",
            SaleBody{"s1", {}, {}, {}, {}, {}, false, {}, true, false, false}),
      reads("customer ref", "{}", "[]", CustomerRef{}),
      reads("sale line", R"({"description":"d"})", R"(["item","d"])",
            LineBody{LineType::item, "d", "1", {}, "0", VatTreatment::standard, {}}),
      reads("invoice order", "{}", "[]", InvoiceOrderBody{false, false}),
      reads("intake relation", R"({"external_ref":"r","name":"n"})", R"(["r","n"])",
            with(RelationBody{},
                 [](RelationBody& r) {
                   // This array starts with external_ref and has no place for a company, unlike
                   // the catalog import above with its leading null.
                   r.external_ref = "r";
                   r.name = "n";
                 })),
      reads("intake catalog", R"({"external_ref":"c","description":"d"})", R"(["c","d"])",
            CatalogBody{"c", "d", {}, {}, "0", VatTreatment::standard, false}),
      reads("till transaction", R"({"register":"r","external_ref":"t","description":"d"})", R"(["r","t","d"])",
            PosTxBody{"r", "t", "d", "1", "0", {}, {}}),
      reads("till close", R"({"register":"r"})", R"(["r"])", PosCloseBody{"r", {}, true}),

      // payments, collect, bulk, export, bank
      reads("payment", R"({"amount":"1"})", R"([null,"1"])", PaymentBody{{}, "1", {}, {}, {}}),
      reads("collect", R"({"source_ids":[]})", R"([null,[]])", CollectBody{}),
      reads("bulk e-mail", R"({"ids":[]})", R"([null,[]])", BulkEmailBody{}),
      reads("bulk booking", R"({"ids":["a"]})", R"([null,["a"]])", BulkBookBody{{}, {"a"}}),
      reads("zip", "{}", "[null]", ZipBody{}),
      reads("direct debit", R"({"invoice_ids":[]})", R"([null,[]])", DdBody{}),
      reads("bank import", R"({"content":"c"})", R"([null,null,"c"])", BankImportBody{{}, {}, "c"}),
      reads("confirm", R"({"invoice_id":"i"})", R"([null,"i"])", ConfirmBody{{}, "i"}),
      reads("company", "{}", "[null]", CompanyBody{}),
  };
  for (const auto& c : cases) {
    // A failure inside check points to the shared lambda in reads, so the trace is needed to tell
    // which row it belongs to.
    SCOPED_TRACE(c.name);
    c.check();
  }
}

TEST(RecordDefaults, AcceptedEdgeCases) {
  // Unknown members are passed over, and names are compared with case, so IBAN and companyId have
  // no effect. The text 1.5e1 reads as 1.5 x 10 = 15. The vat of a till transaction is plain text
  // and keeps the word Standard, which a sale line refuses in the table further down. The empty
  // array for the customer and the array inside lines show that nested records take both forms
  // too. Apart from the row with 1.5e1, the rows pass an empty array body, so their object alone
  // is tried.
  const ReadCase cases[] = {
      reads("empty currency stays empty",
            R"({"relation_id":"1","issue_date":"2025-01-31","lines":[],"currency":"","number":null})", "",
            with(Invoice{},
                 [](Invoice& d) {
                   d.relation_id = "1";
                   d.issue_date = 2025y / January / 31d;
                   // An empty text counts as given and replaces the default EUR, while null for
                   // the number leaves it unset, as if the member were missing.
                   d.currency = "";
                 })),
      reads("word in its one-member object form", R"({"name":"A","lang":{"en":null}})", "",
            with(Relation{},
                 [](Relation& r) {
                   r.name = "A";
                   // An enum word may also come as an object whose single member is the word, with
                   // null as its value.
                   r.lang = DocLang::en;
                 })),
      reads("capitalised member is unknown", R"({"name":"A","IBAN":"NL01"})", "",
            with(Relation{}, [](Relation& r) { r.name = "A"; })),
      reads("decimal in scientific notation", R"({"ordinal":1,"name":"n","days_after_due":7,"fixed_amount":"1.5e1"})",
            R"(["","",1,"n",7,"none","1.5e1"])",
            with(DunningLevel{"", "", 1, "n", 7, CostMode::none, {}, false, {}, true},
                 [](DunningLevel& l) { l.fixed_amount = core::Decimal::from_int(15); })),
      reads("second name of the sync interval", R"({"interval_minutes":15})", "",
            SaveBody{{}, {}, {}, nullptr, nullptr, true, 15}),
      reads("free JSON values kept", R"({"config":{"url":"x"},"credentials":["k"]})", "",
            SaveBody{{}, {}, {}, {{"url", "x"}}, nlohmann::json::array({"k"}), true, 0}),
      reads("till treatment is free text", R"({"register":"r","external_ref":"t","description":"d","vat":"Standard"})",
            "", PosTxBody{"r", "t", "d", "1", "0", "Standard", {}}),
      reads("company given in the body", R"({"company_id":"adm-1","companyId":"x","content":"c"})", "",
            CatalogImportBody{"adm-1", "c"}),
      reads("company member of an intake body is unknown", R"({"register":"r","company_id":"x"})", "",
            PosCloseBody{"r", {}, true}),
      reads("bulk bodies take records as arrays inside", R"({"external_ref":"s","customer":[],"lines":[["text","t"]]})",
            "",
            SaleBody{"s",
                     {},
                     {},
                     {},
                     {},
                     {},
                     false,
                     {LineBody{LineType::text, "t", "1", {}, "0", VatTreatment::standard, {}}},
                     true,
                     false,
                     false}),
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.check();
  }
}

// The dunning level keeps the scale of its amounts as written.
TEST(RecordDefaults, DecimalsKeepTheirScale) {
  const auto level = read<DunningLevel>(R"({"ordinal":1,"name":"n","days_after_due":7,"fixed_amount":"15.00"})");
  // The text is compared because it shows the zeros after the point. The interest rate is absent
  // from the body and comes out as a plain 0, without decimals.
  EXPECT_EQ(level.fixed_amount.to_string(), "15.00");
  EXPECT_EQ(level.interest_rate.to_string(), "0");
}

// --- refusals ------------------------------------------------------------------------------

constexpr int kSyntax = 400;
// 422 is for a body that is JSON but does not fit the record, while 400 covers more than broken
// syntax. A member that takes one of a set of words gives 400 with "expected value" for null or a
// number, but 422 for an unknown word: vat null is 400, vat high is 422. An element too many is
// 400 as well, reported as trailing characters, while one too few is 422.
constexpr int kData = 422;

using Reader = void (*)(std::string_view);
// Each instance has the same plain signature, so the table can hold a pointer to it whatever the
// record type is. The record read is dropped, since only the refusal matters.
template <class R>
void read_as(std::string_view body) {
  (void)read<R>(body);
}

struct Refusal {
  const char* name;
  Reader reader;
  std::string body;
  // Either kSyntax or kData. It has to be given next to the detail, because details of both kinds
  // can begin with the path of a member.
  int status;
  std::string detail;  // after the class prefix, before " at line"
};

// Cuts the comparable middle out of a refusal: "prefix: kind: expected value at line ..." becomes
// "kind: expected value". The text must have a prefix that ends in a colon and a blank.
std::string detail_of(const core::Rejection& r) {
  std::string text = r.text();
  // The first colon ends the prefix. Later ones belong to the detail, which often starts with a
  // path such as "kind: ".
  const auto colon = text.find(": ");
  text = text.substr(colon + 2);
  // The search runs from the end, because a detail can quote text from the body. Without a
  // position the whole text is kept, as substr accepts npos for the length.
  return text.substr(0, text.rfind(" at line "));
}

// Reading stops at the first fault it meets, so a body needs just the member under test:
// {"currency":null} reports the null and not the missing relation. Missing members are reported
// last, in the order of the record, so {"lines":[]} names relation_id. A fault inside a list
// carries its path, counted from 0: lines[2].vat belongs to the third line. A missing member is
// reported at the record that lacks it, as in "lines[0]: missing field".
TEST(RecordRefusals, Table) {
  // Several rows share these words, in the order in which the message lists them. Being a
  // std::string, the list can be joined to the literals before it.
  const std::string words5 = "one of `standard`, `reduced`, `zero`, `exempt`, `reverse`";
  // The number in "invalid length" is the index of the first required element that is missing, not
  // the count sent. An empty array for an invoice gives 5, since elements 0 to 4 have defaults,
  // and [1] for a line gives 2, since the type at index 1 has one. A default stands in for an
  // absent member, not for null, so null is refused for currency, is_admin and active. The struct
  // names are message text and can differ from the C++ type: CreateBody stands for three records.
  // 1.0 is no i64 even though it is whole.
  const Refusal cases[] = {
      // documents
      {"invoice: first missing required member", read_as<Invoice>, R"({"lines":[]})", kData,
       "missing field `relation_id`"},
      {"invoice: currency null", read_as<Invoice>, R"({"currency":null})", kData,
       "currency: invalid type: null, expected a string"},
      {"invoice: kind null", read_as<Invoice>, R"({"kind":null})", kSyntax, "kind: expected value"},
      {"invoice: kind in capitals", read_as<Invoice>, R"({"kind":"Quote"})", kData,
       "kind: unknown variant `Quote`, expected one of `invoice`, `quote`, `order`, `credit_note`"},
      {"invoice: status unknown", read_as<Invoice>, R"({"status":"open"})", kData,
       "status: unknown variant `open`, expected one of `draft`, `sent`, `partially_paid`, `paid`, `overdue`, "
       "`cancelled`, `accepted`, `rejected`, `expired`"},
      {"invoice: flag as string", read_as<Invoice>, R"({"prices_include_vat":"true"})", kData,
       "prices_include_vat: invalid type: string \"true\", expected a boolean"},
      {"invoice: no such day", read_as<Invoice>, R"({"issue_date":"2025-02-30"})", kData,
       "issue_date: input is out of range"},
      {"invoice: date as number", read_as<Invoice>, R"({"due_date":20250131})", kData,
       "due_date: invalid type: integer `20250131`, expected a formatted date string"},
      {"invoice: relation twice", read_as<Invoice>, R"({"relation_id":"1","relation_id":"1"})", kData,
       "duplicate field `relation_id`"},
      {"invoice: empty array", read_as<Invoice>, "[]", kData,
       "invalid length 5, expected struct Invoice with 16 elements"},
      {"line: quantity as number", read_as<Invoice>, R"({"lines":[{"quantity":2}]})", kData,
       "lines[0].quantity: invalid type: integer `2`, expected a string"},
      {"line: number with fraction", read_as<InvoiceLine>, R"({"line_nr":1.0})", kData,
       "line_nr: invalid type: floating point `1.0`, expected i64"},
      {"line: quoted number", read_as<InvoiceLine>, R"({"line_nr":"1"})", kData,
       "line_nr: invalid type: string \"1\", expected i64"},
      {"line: without vat", read_as<Invoice>,
       R"({"lines":[{"line_nr":1,"description":"d","quantity":"1","unit_price":"1"}]})", kData,
       "lines[0]: missing field `vat`"},
      {"line: short array", read_as<Invoice>, R"({"lines":[[1]]})", kData,
       "lines[0]: invalid length 2, expected struct InvoiceLine with 9 elements"},
      {"line: vat null", read_as<InvoiceLine>, R"({"vat":null})", kSyntax, "vat: expected value"},
      {"line: vat unknown", read_as<InvoiceLine>, R"({"vat":"high"})", kData,
       "vat: unknown variant `high`, expected " + words5},
      {"line: too many elements", read_as<InvoiceLine>, R"([1,"item","d","1",null,"1","zero",null,null,null])", kSyntax,
       "trailing characters"},
      {"preview: lines null", read_as<PreviewBody>, R"({"lines":null})", kData,
       "lines: invalid type: null, expected a sequence"},

      // relations
      {"relation: no name", read_as<Relation>, R"({"Name":"A"})", kData, "missing field `name`"},
      {"relation: language in capitals", read_as<Relation>, R"({"name":"A","lang":"EN"})", kData,
       "lang: unknown variant `EN`, expected one of `nl`, `en`, `de`, `fr`"},
      {"relation: language null", read_as<Relation>, R"({"name":"A","lang":null})", kSyntax, "lang: expected value"},
      {"relation: country null", read_as<Relation>, R"({"name":"A","country":null})", kData,
       "country: invalid type: null, expected a string"},
      {"relation: discount as number", read_as<Relation>, R"({"name":"A","default_discount_pct":5})", kData,
       "default_discount_pct: invalid type: integer `5`, expected a string"},
      {"relation: name twice", read_as<Relation>, R"({"name":"A","name":"B"})", kData, "duplicate field `name`"},
      {"relation: a string", read_as<Relation>, R"("A")", kData,
       "invalid type: string \"A\", expected struct Relation"},
      {"relation: null for a defaulted element", read_as<Relation>, "[null]", kData,
       "[0]: invalid type: null, expected a string"},
      {"relation: short array", read_as<Relation>, R"(["",""])", kData,
       "invalid length 2, expected struct Relation with 18 elements"},

      // catalog and charges
      {"item: no kind", read_as<CatalogItem>, R"({"description":"d","unit_price":"1","vat":"zero"})", kData,
       "missing field `kind`"},
      {"item: no vat", read_as<CatalogItem>, R"({"kind":"service","description":"d","unit_price":"1"})", kData,
       "missing field `vat`"},
      {"item: kind unknown", read_as<CatalogItem>, R"({"kind":"goods"})", kData,
       "kind: unknown variant `goods`, expected `product` or `service`"},
      {"item: tier quantity as string", read_as<CatalogItem>, R"({"tiers":[{"min_qty":"10","unit_price":"8.50"}]})",
       kData, "tiers[0].min_qty: invalid type: string \"10\", expected i64"},
      {"item: tier quantity with fraction", read_as<CatalogItem>, R"({"tiers":[[5.0,"1"]]})", kData,
       "tiers[0][0]: invalid type: floating point `5.0`, expected i64"},
      {"item: tier quantity beyond 64 bits", read_as<PriceTier>, R"({"min_qty":9223372036854775808})", kData,
       "min_qty: invalid value: integer `9223372036854775808`, expected i64"},
      {"item: second tier price as number", read_as<CatalogItem>,
       R"({"tiers":[[1,"2"],{"min_qty":5,"unit_price":1.5}]})", kData,
       "tiers[1].unit_price: invalid type: floating point `1.5`, expected a string"},
      {"item: component without quantity", read_as<CatalogItem>, R"({"components":[{"item_id":"ART-00001"}]})", kData,
       "components[0]: missing field `quantity`"},
      {"item: component description null", read_as<BundleComponent>, R"({"description":null})", kData,
       "description: invalid type: null, expected a string"},
      {"item: tiers null", read_as<CatalogItem>, R"({"tiers":null})", kData,
       "tiers: invalid type: null, expected a sequence"},
      {"item: charge id as number", read_as<CatalogItem>, R"({"charge_ids":[1]})", kData,
       "charge_ids[0]: invalid type: integer `1`, expected a string"},
      {"item: flag as number", read_as<CatalogItem>, R"({"price_includes_vat":1})", kData,
       "price_includes_vat: invalid type: integer `1`, expected a boolean"},
      {"item: vat as number", read_as<CatalogItem>, R"({"vat":1})", kSyntax, "vat: expected value"},
      {"charge: amount as number", read_as<Charge>, R"({"amount":2.5})", kData,
       "amount: invalid type: floating point `2.5`, expected a string"},
      {"charge: kind unknown", read_as<Charge>, R"({"kind":""})", kData,
       "kind: unknown variant ``, expected `fixed` or `percentage`"},
      {"charge: active as string", read_as<Charge>, R"({"active":"false"})", kData,
       "active: invalid type: string \"false\", expected a boolean"},
      {"catalog import: content null", read_as<CatalogImportBody>, R"({"content":null})", kData,
       "content: invalid type: null, expected a string"},
      {"catalog import: empty array", read_as<CatalogImportBody>, "[]", kData,
       "invalid length 0, expected struct ImportBody with 2 elements"},

      // dunning and recurring
      {"level: amount as number", read_as<DunningLevel>, R"({"fixed_amount":15})", kData,
       "fixed_amount: invalid type: integer `15`, expected a Decimal type representing a fixed-point number"},
      {"level: decimal comma", read_as<DunningLevel>, R"({"interest_rate":"1,5"})", kData,
       "interest_rate: invalid value: string \"1,5\", expected a Decimal type representing a fixed-point number"},
      {"level: amount element as number", read_as<DunningLevel>, R"(["","",1,"n",7,"none",5])", kData,
       "[6]: invalid type: integer `5`, expected a Decimal type representing a fixed-point number"},
      {"level: company null", read_as<DunningLevel>, R"({"company_id":null})", kData,
       "company_id: invalid type: null, expected a string"},
      {"level: cost mode in capitals", read_as<DunningLevel>, R"({"cost_mode":"WIK"})", kData,
       "cost_mode: unknown variant `WIK`, expected one of `none`, `fixed`, `wik`"},
      {"level: capitalised ordinal is unknown", read_as<DunningLevel>, R"({"Ordinal":1,"name":"n","days_after_due":7})",
       kData, "missing field `ordinal`"},
      {"text: company null", read_as<DunningText>, R"({"company_id":null})", kData,
       "company_id: invalid type: null, expected a string"},
      {"text: short array", read_as<DunningText>, R"([""])", kData,
       "invalid length 1, expected struct DunningText with 5 elements"},
      {"send: level as string", read_as<SendBody>, R"({"level":"2"})", kData,
       "level: invalid type: string \"2\", expected i64"},
      {"send: empty array", read_as<SendBody>, "[]", kData,
       "invalid length 0, expected struct SendBody with 3 elements"},
      {"template: title before lines", read_as<RecurringTemplate>,
       R"({"relation_id":"1","Title":"t","start_date":"2025-01-01","next_run":"2025-01-01"})", kData,
       "missing field `title`"},
      {"template: no such day", read_as<RecurringTemplate>, R"({"start_date":"2025-02-30"})", kData,
       "start_date: input is out of range"},
      {"template: date as number", read_as<RecurringTemplate>, R"({"next_run":1})", kData,
       "next_run: invalid type: integer `1`, expected a formatted date string"},
      {"template: frequency unknown", read_as<RecurringTemplate>, R"({"frequency":"daily"})", kData,
       "frequency: unknown variant `daily`, expected one of `weekly`, `monthly`, `quarterly`, `yearly`"},
      {"template: line refused", read_as<RecurringTemplate>, R"({"lines":[{"line_nr":"1"}]})", kData,
       "lines[0].line_nr: invalid type: string \"1\", expected i64"},
      {"template: company null", read_as<RecurringTemplate>, R"({"company_id":null})", kData,
       "company_id: invalid type: null, expected a string"},

      // accounts, companies, connectors
      {"login: a number", read_as<LoginBody>, "5", kData, "invalid type: integer `5`, expected struct LoginBody"},
      {"login: no password", read_as<LoginBody>, R"({"username":"u"})", kData, "missing field `password`"},
      {"user create: admin null", read_as<UserCreateBody>, R"({"is_admin":null})", kData,
       "is_admin: invalid type: null, expected a boolean"},
      {"user create: empty array", read_as<UserCreateBody>, "[]", kData,
       "invalid length 0, expected struct CreateBody with 4 elements"},
      {"user update: flag as string", read_as<UserUpdateBody>, R"({"active":"true"})", kData,
       "active: invalid type: string \"true\", expected a boolean"},
      {"password: empty array", read_as<PasswordBody>, "[]", kData,
       "invalid length 0, expected struct PasswordBody with 1 element"},
      {"api key create: empty array", read_as<ApiKeyCreateBody>, "[]", kData,
       "invalid length 0, expected struct CreateBody with 2 elements"},
      {"company create: empty array", read_as<CompanyCreateBody>, "[]", kData,
       "invalid length 0, expected struct CreateBody with 1 element"},
      {"save: interval with fraction", read_as<SaveBody>, R"({"sync_interval_minutes":15.5})", kData,
       "sync_interval_minutes: invalid type: floating point `15.5`, expected i64"},
      {"save: interval as string", read_as<SaveBody>, R"({"interval_minutes":"15"})", kData,
       "interval_minutes: invalid type: string \"15\", expected i64"},
      {"save: both names of the interval", read_as<SaveBody>, R"({"sync_interval_minutes":5,"interval_minutes":5})",
       kData, "duplicate field `interval_minutes`"},
      {"save: active null", read_as<SaveBody>, R"({"active":null})", kData,
       "active: invalid type: null, expected a boolean"},
      {"save: short array", read_as<SaveBody>, "[null,null]", kData,
       "invalid length 2, expected struct SaveBody with 7 elements"},

      // integration intake
      {"sale: first missing member", read_as<SaleBody>, "{}", kData, "missing field `external_ref`"},
      {"sale: no lines", read_as<SaleBody>, R"({"external_ref":"s","customer":{}})", kData, "missing field `lines`"},
      {"sale: customer as string", read_as<SaleBody>, R"({"customer":"c"})", kData,
       "customer: invalid type: string \"c\", expected struct CustomerRef"},
      {"sale: lines as object", read_as<SaleBody>, R"({"lines":{}})", kData,
       "lines: invalid type: map, expected a sequence"},
      {"sale: third line's word", read_as<SaleBody>,
       R"({"lines":[{"description":"a"},["item","b"],{"vat":"Standard"}]})", kData,
       "lines[2].vat: unknown variant `Standard`, expected " + words5},
      {"sale: quantity as number", read_as<SaleBody>, R"({"lines":[{"quantity":2}]})", kData,
       "lines[0].quantity: invalid type: integer `2`, expected a string"},
      {"sale: short array", read_as<SaleBody>, R"(["s",null,{}])", kData,
       "invalid length 7, expected struct SaleBody with 11 elements"},
      {"sale line: description null", read_as<LineBody>, R"({"description":null})", kData,
       "description: invalid type: null, expected a string"},
      {"sale line: type unknown", read_as<LineBody>, R"({"line_type":"note"})", kData,
       "line_type: unknown variant `note`, expected `item` or `text`"},
      {"invoice order: paid twice", read_as<InvoiceOrderBody>, R"({"paid":true,"paid":true})", kData,
       "duplicate field `paid`"},
      {"intake relation: no name", read_as<RelationBody>, R"({"external_ref":"r"})", kData, "missing field `name`"},
      {"intake catalog: vat in capitals", read_as<CatalogBody>, R"({"vat":"Standard"})", kData,
       "vat: unknown variant `Standard`, expected " + words5},
      {"till transaction: quantity as number", read_as<PosTxBody>, R"({"quantity":2})", kData,
       "quantity: invalid type: integer `2`, expected a string"},
      {"till close: empty object", read_as<PosCloseBody>, "{}", kData, "missing field `register`"},

      // payments, collect, bulk, export, bank
      {"payment: no amount", read_as<PaymentBody>, R"({"method":"bank"})", kData, "missing field `amount`"},
      {"collect: ids as string", read_as<CollectBody>, R"({"source_ids":"a,b"})", kData,
       "source_ids: invalid type: string \"a,b\", expected a sequence"},
      {"bulk: no ids", read_as<BulkEmailBody>, "{}", kData, "missing field `ids`"},
      {"bulk: three elements", read_as<BulkEmailBody>, R"([null,[],null])", kSyntax, "trailing characters"},
      {"bulk: trailing comma", read_as<BulkBookBody>, R"([null,[],])", kSyntax, "trailing comma"},
      {"bulk: named in refusals", read_as<BulkBookBody>, "true", kData,
       "invalid type: boolean `true`, expected struct BulkBookBody"},
      {"zip: ids null", read_as<ZipBody>, R"({"ids":null})", kData, "ids: invalid type: null, expected a sequence"},
      {"zip: id as number", read_as<ZipBody>, R"({"ids":["a",2]})", kData,
       "ids[1]: invalid type: integer `2`, expected a string"},
      {"direct debit: no invoices", read_as<DdBody>, "{}", kData, "missing field `invoice_ids`"},
      {"bank import: no content", read_as<BankImportBody>, R"({"filename":"a.sta"})", kData, "missing field `content`"},
      {"bank import: one element", read_as<BankImportBody>, "[null]", kData,
       "invalid length 2, expected struct ImportBody with 3 elements"},
      {"confirm: invoice null", read_as<ConfirmBody>, R"({"invoice_id":null})", kData,
       "invoice_id: invalid type: null, expected a string"},
      {"company: empty array", read_as<CompanyBody>, "[]", kData,
       "invalid length 0, expected struct CompanyBody with 1 element"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Just core::Rejection is caught. Another exception ends the whole test, so a reader that
    // fails in a different way is not counted as a refusal.
    try {
      c.reader(c.body);
      // A body read without a refusal would otherwise pass unnoticed, since the checks stand in
      // the catch block. ADD_FAILURE does not stop the loop, so the rows after it still run.
      ADD_FAILURE() << "read, but expected: " << c.detail;
    } catch (const core::Rejection& r) {
      // Status and detail are both checked with EXPECT, so a wrong status does not hide a wrong
      // detail.
      EXPECT_EQ(r.status(), c.status);
      // The full text goes into the output because the detail has lost its prefix and position,
      // which help to find the fault.
      EXPECT_EQ(detail_of(r), c.detail) << r.text();
    }
  }
}

}  // namespace
