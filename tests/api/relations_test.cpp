/*
 * Exercises the relation routes over HTTP, from create, read, replace and delete to the searched
 * list, with a new TestServer in each test so that no rows carry over. The two scenario tests are
 * tables of steps that one loop sends in order to one server, so a row relies on what earlier rows
 * stored and on how many ids they drew. The other tests send their requests directly, and two of
 * them also open the server's pool to prepare or read database rows.
 */
#include "api/relations.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/account_users.hpp"
#include "domain/invoice.hpp"
#include "storage/invoice_store.hpp"

namespace kestrune::api {
namespace {

using testing::call;
using testing::TestServer;

// One request of a scenario, run in table order. `answer` is JSON compared parsed, or, after
// "text:", the start of a plain-text refusal; nullptr checks the status alone.
struct Step {
  const char* name;
  const char* method;
  const char* target;
  const char* body;
  int status;
  const char* answer;
  const char* content_type = "application/json";
};

// Uses EXPECT, so a failed step does not stop the table. A create that goes wrong early can
// therefore cause failures in later rows that count on its id; look at the first failing name
// first.
void run(const TestServer& server, const std::string& session, const std::vector<Step>& steps) {
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    const auto reply = call(server, s.method, s.target, session, s.body ? s.body : "", s.content_type);
    EXPECT_EQ(reply.status, s.status) << reply.body;
    if (s.answer == nullptr) continue;
    const std::string expected = s.answer;
    if (expected.starts_with("text:")) {
      // Compares the start alone, after cutting the five characters of "text:", so whatever detail
      // follows the message is left free.
      EXPECT_TRUE(reply.body.starts_with(expected.substr(5))) << reply.body;
    } else {
      // Parsed values are compared, so member order and spacing don't count, but an extra or
      // missing member fails. Rows that spell out a whole relation thus pin its full set of
      // members.
      EXPECT_EQ(reply.json, nlohmann::json::parse(expected)) << reply.body;
    }
  }
}

constexpr const char* kBody422 = "text:Failed to deserialize the JSON body into the target type: ";
constexpr const char* kNotFound = R"({"error_key":"error.not_found"})";

// The id counter is kept per company and does not move for a given id or a refused request. The
// default company draws 000001 and 000002, then 000003 after a given " 7 " and its 409, then
// 000004 and 000005, and 000006 after the run of refusals. adm-1 and adm-2 both start at 000001.
TEST(RelationRoutes, CreateChoosesCompanyAndIdAndRefusesBadBodies) {
  TestServer server;
  const auto session = server.session("piet", false);
  // The company comes from the trimmed query, and a company_id in the body has no say: the GET
  // rows find 000004 in the default company and not in adm-2. A blank id is replaced by a drawn
  // one, while " 7 " keeps its blanks and is reached through %207%20, not through 7. The row with
  // a repeated company_id also has a broken body; its answer about the query shows which is read
  // first.
  run(server, session,
      {
          {"first_drawn_id", "POST", "/api/v1/relations", R"({"name":"Jansen"})", 200,
           R"({"id":"000001","status":"created"})"},
          {"blank_id_is_drawn", "POST", "/api/v1/relations", R"({"name":"Zeeman","id":"  "})", 200,
           R"({"id":"000002","status":"created"})"},
          {"given_id_kept_with_blanks", "POST", "/api/v1/relations", R"({"name":"Seven","id":" 7 "})", 200,
           R"({"id":" 7 ","status":"created"})"},
          {"given_id_taken", "POST", "/api/v1/relations", R"({"name":"Again","id":" 7 "})", 409,
           R"({"error_key":"error.already_exists"})"},
          {"refusal_used_no_number", "POST", "/api/v1/relations", R"({"name":"de Vries"})", 200,
           R"({"id":"000003","status":"created"})"},
          {"other_company_counts_alone", "POST", "/api/v1/relations?company_id=adm-1", R"({"name":"A"})", 200,
           R"({"id":"000001","status":"created"})"},
          {"id_held_only_elsewhere", "POST", "/api/v1/relations?company_id=adm-1", R"({"name":"S","id":" 7 "})", 200,
           R"({"id":" 7 ","status":"created"})"},
          {"body_company_ignored", "POST", "/api/v1/relations", R"({"name":"B","company_id":"adm-2"})", 200,
           R"({"id":"000004","status":"created"})"},
          {"query_company_trimmed_wins", "POST", "/api/v1/relations?company_id=%20adm-2%20",
           R"({"name":"C","company_id":"default"})", 200, R"({"id":"000001","status":"created"})"},
          {"array_form", "POST", "/api/v1/relations", R"(["x","","Array BV"])", 200,
           R"({"id":"000005","status":"created"})"},

          // refused
          {"blank_name", "POST", "/api/v1/relations", R"({"name":" \t "})", 400,
           R"({"error_key":"error.relation.name_required"})"},
          {"missing_name", "POST", "/api/v1/relations", R"({"city":"Ede"})", 422, kBody422},
          {"lang_in_capitals", "POST", "/api/v1/relations", R"({"name":"x","lang":"EN"})", 422, kBody422},
          {"null_id", "POST", "/api/v1/relations", R"({"name":"x","id":null})", 422, kBody422},
          {"number_for_text", "POST", "/api/v1/relations", R"({"name":"x","city":5})", 422, kBody422},
          {"malformed", "POST", "/api/v1/relations", R"({"name":)", 400,
           "text:Failed to parse the request body as JSON: "},
          {"not_json", "POST", "/api/v1/relations", R"({"name":"x"})", 415,
           "text:Expected request with `Content-Type: application/json`", "text/plain"},
          {"query_read_before_body", "POST", "/api/v1/relations?company_id=a&company_id=b", R"({"name":)", 400,
           "text:Failed to deserialize query string: duplicate field `company_id`"},
          {"refusals_draw_nothing", "POST", "/api/v1/relations", R"({"name":"Last"})", 200,
           R"({"id":"000006","status":"created"})"},

          // where they landed
          {"body_company_went_to_default", "GET", "/api/v1/relations/000004", nullptr, 200, nullptr},
          {"query_company_holds_it", "GET", "/api/v1/relations/000001?company_id=adm-2", nullptr, 200, nullptr},
          {"not_in_another_company", "GET", "/api/v1/relations/000004?company_id=adm-2", nullptr, 404, kNotFound},
          {"unknown_id", "GET", "/api/v1/relations/000099", nullptr, 404, kNotFound},
          {"path_id_not_trimmed", "GET", "/api/v1/relations/7", nullptr, 404, kNotFound},
          {"path_id_decoded", "GET", "/api/v1/relations/%207%20", nullptr, 200, nullptr},
      });
}

// Gives a value to every member besides id and company_id, each different from its default. The
// email, mandate date and discount are not valid as such and the name has blanks around it, so an
// exact echo shows that these are stored without a format check or trimming.
constexpr const char* kFullBody = R"({"name":" Bakkerij Jansen ","contact":"Piet","email":"not an address",
  "telephone":"030","commerce_nr":"123","tax_ident":"NL001","lang":"de","street":"Dorp 1",
  "postal_code":"1234 AB","city":"Ede","country":"be","iban":"NL91","sepa_mandate_ref":"M-1",
  "sepa_mandate_date":"someday","default_discount_pct":"abc","segment":"particulier"})";

// An absent member takes its default: null for the optional texts, "" for street, postal code and
// city, and NL, nl and zakelijk for country, lang and segment. A text given as "" stays empty, so
// country "" does not become NL. PUT follows the same rules, which is why a body with just a name
// resets everything else in the first relation.
TEST(RelationRoutes, StoresFieldsAsGivenAndUpdateReplacesTheWhole) {
  TestServer server;
  const auto session = server.session("piet", false);
  // The PUT rows fix the order of checks: a blank name gives 400 even for an unknown id, and a
  // good name then gives 404. DELETE answers the same whether or not the row exists, and it stays
  // within its company. Three ids were drawn before 000002 was deleted, so the next is 000004: a
  // freed number is not filled in.
  run(server, session,
      {
          {"full", "POST", "/api/v1/relations", kFullBody, 200, R"({"id":"000001","status":"created"})"},
          {"read_back_unchanged", "GET", "/api/v1/relations/000001", nullptr, 200, R"({
        "city":"Ede","commerce_nr":"123","company_id":"default","contact":"Piet","country":"be",
        "default_discount_pct":"abc","email":"not an address","iban":"NL91","id":"000001","lang":"de",
        "name":" Bakkerij Jansen ","postal_code":"1234 AB","segment":"particulier","sepa_mandate_date":"someday",
        "sepa_mandate_ref":"M-1","street":"Dorp 1","tax_ident":"NL001","telephone":"030"})"},
          {"defaults_of_absent_members", "POST", "/api/v1/relations", R"({"name":"Kaal"})", 200, nullptr},
          {"defaults_read_back", "GET", "/api/v1/relations/000002", nullptr, 200, R"({
        "city":"","commerce_nr":null,"company_id":"default","contact":null,"country":"NL",
        "default_discount_pct":null,"email":null,"iban":null,"id":"000002","lang":"nl","name":"Kaal",
        "postal_code":"","segment":"zakelijk","sepa_mandate_date":null,"sepa_mandate_ref":null,
        "street":"","tax_ident":null,"telephone":null})"},
          {"empty_texts_stay_empty", "POST", "/api/v1/relations",
           R"({"name":"Leeg","country":"","segment":"","email":null})", 200, nullptr},
          {"empty_read_back", "GET", "/api/v1/relations/000003", nullptr, 200, R"({
        "city":"","commerce_nr":null,"company_id":"default","contact":null,"country":"",
        "default_discount_pct":null,"email":null,"iban":null,"id":"000003","lang":"nl","name":"Leeg",
        "postal_code":"","segment":"","sepa_mandate_date":null,"sepa_mandate_ref":null,
        "street":"","tax_ident":null,"telephone":null})"},

          // update
          {"path_id_wins_over_body", "PUT", "/api/v1/relations/000001?company_id=%20",
           R"({"name":"Nieuw","id":"000002","company_id":"adm-9"})", 200, R"({"id":"000001","status":"updated"})"},
          {"only_name_resets_the_rest", "GET", "/api/v1/relations/000001", nullptr, 200, R"({
        "city":"","commerce_nr":null,"company_id":"default","contact":null,"country":"NL",
        "default_discount_pct":null,"email":null,"iban":null,"id":"000001","lang":"nl","name":"Nieuw",
        "postal_code":"","segment":"zakelijk","sepa_mandate_date":null,"sepa_mandate_ref":null,
        "street":"","tax_ident":null,"telephone":null})"},
          {"body_id_row_untouched", "GET", "/api/v1/relations/000002", nullptr, 200, nullptr},
          {"unknown_id", "PUT", "/api/v1/relations/000009", R"({"name":"x"})", 404, kNotFound},
          {"blank_name_before_existence", "PUT", "/api/v1/relations/000009", R"({"name":""})", 400,
           R"({"error_key":"error.relation.name_required"})"},
          {"other_company", "PUT", "/api/v1/relations/000001?company_id=adm-1", R"({"name":"x"})", 404, kNotFound},
          {"body_refused", "PUT", "/api/v1/relations/000001", R"({"lang":"nl"})", 422, kBody422},

          // delete
          {"delete", "DELETE", "/api/v1/relations/000002", nullptr, 200, R"({"id":"000002","status":"deleted"})"},
          {"gone", "GET", "/api/v1/relations/000002", nullptr, 404, kNotFound},
          {"delete_again", "DELETE", "/api/v1/relations/000002", nullptr, 200, R"({"id":"000002","status":"deleted"})"},
          {"delete_unknown", "DELETE", "/api/v1/relations/nobody", nullptr, 200,
           R"({"id":"nobody","status":"deleted"})"},
          {"other_company_keeps_it", "DELETE", "/api/v1/relations/000001?company_id=adm-1", nullptr, 200, nullptr},
          {"still_there", "GET", "/api/v1/relations/000001", nullptr, 200, nullptr},
          {"numbers_not_reused", "POST", "/api/v1/relations", R"({"name":"Na"})", 200,
           R"({"id":"000004","status":"created"})"},
      });
}

// The names of a list answer, in order.
std::vector<std::string> names(const testing::Reply& reply) {
  std::vector<std::string> out;
  // `at` throws when a member is missing, so an error answer fails the test instead of passing for
  // an empty list.
  for (const auto& item : reply.json.at("items")) out.push_back(item.at("name"));
  return out;
}

TEST(RelationRoutes, ListSearchesNameAndTaxIdent) {
  TestServer server;
  const auto session = server.session("piet", false);
  // Posted out of order, so that the sorted answer can't come from insertion order.
  for (const char* body :
       {R"({"name":"Zeeman"})", R"({"name":"de Vries","tax_ident":"NL123456789B01"})", R"({"name":"Jansen"})",
        R"({"name":"JANSEN"})", R"({"name":"Café"})", R"({"name":"CAFÉ"})"}) {
    ASSERT_EQ(call(server, "POST", "/api/v1/relations", session, body).status, 200);
  }
  // Also matches "jan", so it would show up in the default company's results if the search crossed
  // companies.
  ASSERT_EQ(call(server, "POST", "/api/v1/relations?company_id=adm-1", session, R"({"name":"Jansen elders"})").status,
            200);

  using Names = std::vector<std::string>;
  // Byte order puts ASCII capitals before small letters: "CAFÉ" precedes "Café" because A is 0x41
  // and a is 0x61, and "de Vries" follows "Zeeman" because d is 0x64 and Z is 0x5A.
  const Names all = {"CAFÉ", "Café", "JANSEN", "Jansen", "Zeeman", "de Vries"};
  struct Case {
    const char* name;
    const char* query;
    Names expected;
  };
  // In the queries %20%09 is a space and a tab, + is a space, %C3%A9 is é and %25 is %. Folding
  // covers ASCII letters alone, so é finds "Café" and not "CAFÉ", while jan finds both spellings
  // of Jansen. As wildcards, `_` and `%` return names that contain neither character.
  const Case cases[] = {
      {"no_search_byte_order", "", all},
      {"empty_search", "?search=", all},
      {"blank_search", "?search=%20%09", all},
      {"ascii_case_folded", "?search=jan", {"JANSEN", "Jansen"}},
      {"non_ascii_exact", "?search=%C3%A9", {"Café"}},
      {"part_of_tax_ident", "?search=3456", {"de Vries"}},
      {"search_trimmed", "?search=+zee+", {"Zeeman"}},
      {"underscore_is_a_wildcard", "?search=_", all},
      {"percent_is_a_wildcard", "?search=%25", all},
      {"no_match", "?search=xyz", {}},
      {"other_company", "?company_id=adm-1&search=jan", {"Jansen elders"}},
      {"company_without_relations", "?company_id=adm-2", {}},
      {"blank_company_is_default", "?company_id=%20&search=zee", {"Zeeman"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = call(server, "GET", std::string("/api/v1/relations") + c.query, session);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(names(reply), c.expected);
  }

  const auto twice = call(server, "GET", "/api/v1/relations?search=a&search=b", session);
  EXPECT_EQ(twice.status, 400);
  EXPECT_EQ(twice.body, "Failed to deserialize query string: duplicate field `search`");
  // Whole relation objects in the list, members in byte order of their names.
  const auto one = call(server, "GET", "/api/v1/relations?search=zee", session);
  // Checked on the raw text, because comparing parsed JSON would not notice a changed member
  // order.
  EXPECT_TRUE(one.body.starts_with(R"({"items":[{"city":"","commerce_nr":null,"company_id":"default",)")) << one.body;
}

// The list is written straight into the answer text; each item must be byte for byte the
// answer of its own GET, which goes through the JSON value.
TEST(RelationRoutes, ListItemsAreTheSameTextAsSingleAnswers) {
  TestServer server;
  const auto session = server.session("piet", false);
  for (const char* body : {
           R"({"name":"Jansen"})",
           R"({"name":"M\u00fcller \u20ac \ud83d\ude00","city":"K\u00f6ln","lang":"de"})",
           R"({"name":"q\"b\\s/","contact":"\u0000\u0001\b\t\n\u000b\f\r\u001f\u007f","email":"","iban":null})",
           R"({"name":"tab\tname","street":"\u00a0","telephone":"+31 6","default_discount_pct":"2.5"})",
       }) {
    ASSERT_EQ(call(server, "POST", "/api/v1/relations", session, body).status, 200) << body;
  }
  const auto list = call(server, "GET", "/api/v1/relations", session);
  ASSERT_EQ(list.status, 200) << list.body;
  std::string expected = "{\"items\":[";
  for (const auto& item : list.json.at("items")) {
    const auto single = call(server, "GET", "/api/v1/relations/" + item.at("id").get<std::string>(), session);
    ASSERT_EQ(single.status, 200) << single.body;
    // `expected` ends in [ before the first item and in the } of the previous body after that, so
    // commas go between items only.
    expected += (expected.back() == '[' ? "" : ",") + single.body;
  }
  // Without this count an empty list would pass, since the loop would then build an empty list
  // too.
  EXPECT_EQ(list.json.at("items").size(), 4u);
  EXPECT_EQ(list.body, expected + "]}");
  EXPECT_EQ(call(server, "GET", "/api/v1/relations?search=nobody", session).body, R"({"items":[]})");
}

TEST(RelationRoutes, DrawnIdsGrowPastSixDigitsAndNeedASession) {
  TestServer server;
  const auto session = server.session("piet", false);
  {
    auto lease = server.pool().acquire();
    // 999999 is the last number of six digits, so the next draw is 1000000. Six is thus the least
    // width that ids are padded to, and a longer number is neither cut nor refused.
    lease.db().exec("INSERT INTO sequences (company_id, name, current) VALUES ('default', 'relation', 999999)");
  }
  const auto reply = call(server, "POST", "/api/v1/relations", session, R"({"name":"Miljoen"})");
  EXPECT_EQ(reply.json, nlohmann::json::parse(R"({"id":"1000000","status":"created"})")) << reply.body;

  // An empty session is refused with 401, while the same request to a server with single_user set
  // is answered with 200.
  EXPECT_EQ(call(server, "GET", "/api/v1/relations", "").status, 401);
  TestServer single(build_router(), {.single_user = true});
  EXPECT_EQ(call(single, "GET", "/api/v1/relations", "").status, 200);
}

TEST(RelationRoutes, DeleteLeavesDocumentsNamingTheRelation) {
  TestServer server;
  const auto session = server.session("piet", false);
  ASSERT_EQ(call(server, "POST", "/api/v1/relations", session, R"({"name":"Klant"})").status, 200);
  domain::Invoice doc;
  doc.company_id = "default";
  doc.id = "doc-1";
  // The id drawn by the create above, the first in this company.
  doc.relation_id = "000001";
  {
    auto tx = server.pool().write();
    storage::insert_invoice(tx, doc);
    tx.commit();
  }
  EXPECT_EQ(call(server, "DELETE", "/api/v1/relations/000001", session).status, 200);
  auto tx = server.pool().read();
  const auto stored = storage::get_invoice(tx, "default", "doc-1");
  // Guards the dereference below, and by itself shows that the delete did not take the invoice
  // along.
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->relation_id, "000001");
}

}  // namespace
}  // namespace kestrune::api
