// The integration interface over HTTP with real keys made through /api/v1/api-keys: the key
// check in front of every route, and intake that stores a pushed relation, item or till
// transaction once, also when the same push arrives twice at the same moment.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/integration_calls.hpp"
#include "core/time.hpp"

namespace kestrune::api {
namespace {

using namespace testing::integration;
using testing::error_key;
using testing::Reply;
using testing::ServerOptions;
using testing::TestServer;

// The relations path is spelled out again in the hand-written request of the first test, so a
// change here has to be made there too.
constexpr const char* kRelations = "/api/v1/integration/relations";
constexpr const char* kCatalog = "/api/v1/integration/catalog";
constexpr const char* kPos = "/api/v1/integration/pos/transactions";

// Refused requests must leave last_used_at at NULL, both for the key they resemble and for the
// revoked one. The table sends one push per way of writing the Authorization value and, after
// each, counts the relations stored.
TEST(IntegrationKey, OnlyAValidUnrevokedKeyPassesAndOnlyThenIsItsUseRecorded) {
  TestServer server;
  const std::string token = make_key(server, "acme");
  const std::string revoked = make_key(server, "acme", "old");
  const std::string admin = server.session("chief", true);
  ASSERT_EQ(testing::call(server, "DELETE", "/api/v1/api-keys/" + key_id(revoked) + "?company_id=acme", admin).status,
            200);
  // A token is "kst_" (4 characters), an id of 32 and "_", so the secret starts at 4 + 32 + 1 =
  // 37. A change in the length of the id shifts this offset, and other_id below would need the new
  // length too.
  const std::string secret = token.substr(37);
  const std::string other_id(32, 'a');
  // Keys stored directly: a secret holding "_", and a hash that is no PHC string.
  exec(server, "INSERT INTO api_keys (company_id, id, hash) VALUES ('acme', 'split', '" + core::hash_password("s_e_c") +
                   "'), ('acme', 'plain', 'secret')");

  // The name also goes into the external_ref of the push, so names have to differ: two accepted
  // cases with one name would update a single relation and upset the count.
  struct Case {
    const char* name;
    std::string authorization;
    bool through;
  };
  // The refused cases have to stay in front of the accepted ones. Each refusal expects last_used
  // of the good token to be NULL still, and that stops being true once the "exact" case has
  // passed.
  const Case cases[] = {
      {"missing", "", false},
      {"scheme in small letters", "bearer " + token, false},
      {"scheme with a colon", "Bearer:" + token, false},
      {"another scheme", "Basic " + token, false},
      {"no kst_ prefix", "Bearer " + token.substr(4), false},
      {"prefix in capitals", "Bearer KST_" + token.substr(4), false},
      {"no _ after the id", "Bearer kst_" + key_id(token), false},
      {"empty key id", "Bearer kst__" + secret, false},
      {"unknown id", "Bearer kst_" + other_id + "_" + secret, false},
      {"wrong secret", "Bearer kst_" + key_id(token) + "_" + std::string(64, '0'), false},
      {"empty secret", "Bearer kst_" + key_id(token) + "_", false},
      {"secret with a trailing _", "Bearer " + token + "_", false},
      {"revoked", "Bearer " + revoked, false},
      {"stored hash unreadable", "Bearer kst_plain_secret", false},

      {"exact", "Bearer " + token, true},
      {"blanks around the token", "Bearer    " + token + " \t ", true},
      {"secret holding _", "Bearer kst_split_s_e_c", true},
  };
  // Number of accepted pushes so far. Every accepted case creates one relation under its own
  // reference, so the row count must equal this after each case and ends at 3.
  int relations = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = push(server, kRelations, c.authorization,
                      R"({"external_ref":"k-)" + std::string(c.name) + R"(","name":"Klant"})");
    if (c.through) {
      EXPECT_EQ(reply.status, 200) << reply.body;
      ++relations;
    } else {
      // A refused case gets the same status and error key whatever is wrong with it, so the answer
      // does not tell an unknown id from a wrong secret or a revoked key.
      EXPECT_EQ(reply.status, 401);
      EXPECT_EQ(reply.json, error_key("error.integration.unauthorized"));
      EXPECT_EQ(last_used(server, token), "NULL");
    }
    EXPECT_EQ(scalar(server, "SELECT count(*) FROM relations"), std::to_string(relations));
  }
  // By now the token has passed twice, so its NULL has become a timestamp, while the revoked key
  // was presented once and still has none.
  EXPECT_TRUE(core::parse_rfc3339(last_used(server, token)));
  EXPECT_EQ(last_used(server, revoked), "NULL");

  // A byte outside visible ASCII makes the whole value count as missing, even where trimming
  // would have removed it (a trailing no-break space).
  const std::string body = R"({"external_ref":"nbsp","name":"x"})";
  // The request is written out byte by byte so that the two bytes of the no-break space, C2 A0,
  // reach the server right after an otherwise valid token. Content-Length comes from the body, so
  // the body can be edited freely.
  const std::string answer = server.raw(
      "POST /api/v1/integration/relations HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Authorization: Bearer " +
      token +
      "\xC2\xA0\r\n"
      "Content-Type: application/json\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  EXPECT_EQ(testing::raw_status(answer), 401) << answer;
}

// Accepted keys are remembered between requests; what changes about a key afterwards still
// counts from the next request on.
TEST(IntegrationKey, AKeyAcceptedBeforeIsRefusedOnceRevokedRehashedOrDeleted) {
  // Three keys of one company, each changed in a different way after it was accepted: revoked
  // through the API, given another hash, and deleted.
  TestServer server;
  const std::string admin = server.session("chief", true);
  // Takes the bare token and adds the scheme itself. The keys share a company, so the same ref
  // from a second key updates the relation made by the first; only the status matters here, and it
  // is 200 either way.
  const auto status = [&](const std::string& token, const std::string& ref) {
    return push(server, kRelations, "Bearer " + token, R"({"external_ref":")" + ref + R"(","name":"Klant"})").status;
  };
  const std::string revoked = make_key(server, "acme", "revoked");
  const std::string rehashed = make_key(server, "acme", "rehashed");
  const std::string deleted = make_key(server, "acme", "deleted");
  // Two accepted requests per key make sure it is already remembered when it changes. Without them
  // the last loop would only show that a bad key is refused at first sight.
  for (const auto& token : {revoked, rehashed, deleted}) {
    ASSERT_EQ(status(token, "first"), 200);
    ASSERT_EQ(status(token, "again"), 200);
    // The id is known and was accepted a moment ago, but the secret is 64 zeros. This fails if
    // acceptance is remembered by id alone.
    EXPECT_EQ(status("kst_" + key_id(token) + "_" + std::string(64, '0'), "wrong"), 401);
  }
  ASSERT_EQ(testing::call(server, "DELETE", "/api/v1/api-keys/" + key_id(revoked) + "?company_id=acme", admin).status,
            200);
  // This and the DELETE below go straight to the database, past the API. The server gets no call
  // in which it could forget the key, so it has to notice the change from the stored row at the
  // next request.
  exec(server, "UPDATE api_keys SET hash = '" + core::hash_password("another secret") + "' WHERE id = '" +
                   key_id(rehashed) + "'");
  exec(server, "DELETE FROM api_keys WHERE id = '" + key_id(deleted) + "'");
  // The tokens are the very strings that got 200 above; only the stored rows have changed.
  for (const auto& token : {revoked, rehashed, deleted}) EXPECT_EQ(status(token, "after"), 401) << token;
}

TEST(IntegrationKey, KeyIsCheckedBeforeTheBodyAndItsUseRecordedWhenTheHandlerRefuses) {
  TestServer server;
  const std::string token = make_key(server, "acme");

  // The body is no JSON and has the wrong content type as well, so 401 shows that the key is
  // judged first.
  auto refused = push(server, kRelations, "Bearer kst_x_y", "not json", "text/plain");
  EXPECT_EQ(refused.status, 401);

  // The same bad body with a good key gets past the key check and fails on its content type. That
  // reply does not parse as JSON, so there is no error key to compare.
  auto unreadable = push(server, kRelations, "Bearer " + token, "not json", "text/plain");
  EXPECT_EQ(unreadable.status, 415);
  EXPECT_TRUE(unreadable.json.is_discarded()) << unreadable.body;
  EXPECT_TRUE(core::parse_rfc3339(last_used(server, token)));

  // Clears the timestamp left by the 415 request; otherwise the check below would pass without the
  // second refusal recording anything.
  exec(server, "UPDATE api_keys SET last_used_at = NULL");
  auto blank = push(server, kRelations, "Bearer " + token, R"({"external_ref":" ","name":"x"})");
  EXPECT_EQ(blank.status, 400);
  EXPECT_NE(last_used(server, token), "NULL");
}

TEST(IntegrationKey, SingleUserModeStillNeedsAKey) {
  // The single-user option changes nothing for these routes: an empty Authorization value gets the
  // same 401 and error key as in the normal mode.
  TestServer server(build_router(), ServerOptions{.single_user = true});
  auto reply = push(server, kRelations, "", R"({"external_ref":"r","name":"x"})");
  EXPECT_EQ(reply.status, 401);
  EXPECT_EQ(reply.json, error_key("error.integration.unauthorized"));
}

TEST(IntegrationKey, UnmatchedPathBelowThePrefixGoesToTheStaticFallback) {
  TestServer server;
  // The answers are 404 and 405 rather than 401, so the key check is tied to the routes that exist
  // and not to the path prefix.
  EXPECT_EQ(testing::raw_status(server.raw_get("/api/v1/integration/unknown")), 404);
  EXPECT_EQ(testing::raw_status(server.raw_get("/api/v1/integration/unknown", "POST")), 405);
}

// Follows one relation through a create and an update, with direct SQL in between to set values
// that a push must leave alone.
TEST(IntegrationRelations, FirstPushCreatesLaterPushesUpdateTheSameRelation) {
  TestServer server;
  const std::string auth = "Bearer " + make_key(server, "acme");

  auto first =
      push(server, kRelations, auth, R"({"external_ref":"  c-1 ","name":" Jansen ","lang":"en","company_id":"default",
      "email":"a@b.nl","vat":"NL1B01","commerce_nr":"99"})");
  // The reference is trimmed, "  c-1 " to "c-1", and the trimmed form is both stored and answered.
  // Later pushes are matched on it.
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.json, (nlohmann::json{{"created", true}, {"external_ref", "c-1"}, {"id", "000001"}}));
  // The company comes from the key, so the pushed "default" is ignored, as are lang "en" and
  // commerce_nr "99". The name keeps its blanks, vat lands in tax_ident, and country, which was
  // not sent, becomes NL.
  EXPECT_EQ(scalar(server,
                   "SELECT company_id || '|' || name || '|' || lang || '|' || tax_ident || '|' || country || "
                   "'|' || segment || '|' || street || '|' || ifnull(commerce_nr, 'NULL') FROM relations"),
            "acme| Jansen |nl|NL1B01|NL|zakelijk||NULL");
  EXPECT_EQ(scalar(server,
                   "SELECT company_id || '|' || entity_type || '|' || external_ref || '|' || entity_id "
                   "FROM external_refs"),
            "acme|relation|c-1|000001");

  // Values set in the register itself survive a push; what the push carries is overwritten.
  exec(server,
       "UPDATE relations SET lang = 'de', commerce_nr = 'KVK1', sepa_mandate_ref = 'M-1', "
       "sepa_mandate_date = '2026-01-02', default_discount_pct = '5'");
  // An update does not merge: the email left out here becomes NULL, though the first push had set
  // it. The empty country is stored as empty and does not fall back to NL.
  auto second = push(server, kRelations, auth, R"({"external_ref":"c-1","name":"Jansen BV","country":""})");
  ASSERT_EQ(second.status, 200) << second.body;
  EXPECT_EQ(second.json, (nlohmann::json{{"created", false}, {"external_ref", "c-1"}, {"id", "000001"}}));
  EXPECT_EQ(scalar(server,
                   "SELECT name || '|' || ifnull(email, 'NULL') || '|' || country || '|' || lang || '|' || "
                   "commerce_nr || '|' || sepa_mandate_ref || '|' || sepa_mandate_date || '|' || "
                   "default_discount_pct FROM relations"),
            "Jansen BV|NULL||de|KVK1|M-1|2026-01-02|5");
  EXPECT_EQ(scalar(server, "SELECT count(*) FROM relations"), "1");
  EXPECT_EQ(scalar(server, "SELECT count(*) FROM external_refs"), "1");

  // The same reference in another company is another relation.
  auto elsewhere =
      push(server, kRelations, "Bearer " + make_key(server, "other"), R"({"external_ref":"c-1","name":"x"})");
  EXPECT_EQ(elsewhere.json["created"], true);
  EXPECT_EQ(scalar(server, "SELECT count(*) FROM relations WHERE company_id = 'other'"), "1");
}

TEST(IntegrationRelations, RefusalsStoreNothing) {
  TestServer server;
  const std::string auth = "Bearer " + make_key(server, "acme");
  // The first case has both fields blank and gets the error of the reference, which fixes the
  // order of the checks. Blank values give 400 with an error key; a missing name or a numeric
  // email gives 422.
  expect_refusals(server, kRelations, auth,
                  {
                      {R"({"external_ref":"","name":""})", 400, "error.integration.external_ref_required"},
                      {R"({"external_ref":" \t","name":"x"})", 400, "error.integration.external_ref_required"},
                      {R"({"external_ref":"r","name":"  "})", 400, "error.integration.name_required"},
                      {R"({"external_ref":"r"})", 422, nullptr},
                      {R"({"external_ref":"r","name":"x","email":5})", 422, nullptr},
                  });
  // scalar returns text, so + joins the two counts: "0" and "0" make "00", not a sum.
  EXPECT_EQ(scalar(server, "SELECT count(*) FROM relations") + scalar(server, "SELECT count(*) FROM external_refs"),
            "00");
}

TEST(IntegrationRelations, ReferenceOfADeletedRelationIsNotFound) {
  TestServer server;
  const std::string auth = "Bearer " + make_key(server, "acme");
  ASSERT_EQ(push(server, kRelations, auth, R"({"external_ref":"r","name":"x"})").status, 200);
  // Removes the relation but leaves its row in external_refs, so the reference now points to
  // nothing.
  exec(server, "DELETE FROM relations");
  // Pushing twice shows that the first 404 neither drops the dangling reference nor creates a new
  // relation; either would make the second push succeed.
  for (int i = 0; i < 2; ++i) {
    auto reply = push(server, kRelations, auth, R"({"external_ref":"r","name":"x"})");
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.json, error_key("error.not_found"));
  }
  EXPECT_EQ(scalar(server, "SELECT count(*) FROM relations"), "0");
}

TEST(IntegrationCatalog, FirstPushCreatesLaterPushesUpdateAndKeepTiersComponentsAndCharges) {
  TestServer server;
  const std::string auth = "Bearer " + make_key(server, "acme");

  // The tiers field is ignored: its element 1 causes no refusal, and the tier count at the end
  // finds only the row inserted by SQL below.
  auto first = push(server, kCatalog, auth,
                    R"({"external_ref":" sku-1 ","description":" Koffie ","kind":"service","unit":"kg","tiers":[1]})");
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.json, (nlohmann::json{{"created", true}, {"external_ref", "sku-1"}, {"id", "ART-00001"}}));
  // Fields left out get defaults: price 0, vat standard, price without VAT. The description keeps
  // its blanks although the reference is trimmed.
  EXPECT_EQ(scalar(server,
                   "SELECT company_id || '|' || kind || '|' || description || '|' || unit || '|' || unit_price "
                   "|| '|' || vat || '|' || price_includes_vat FROM catalog_items"),
            "acme|service| Koffie |kg|0|standard|0");

  // Rows that belong to the item but cannot come in through a push. An update that replaced the
  // item by deleting and inserting it could lose them.
  exec(server,
       "INSERT INTO catalog_tiers VALUES ('acme', 'ART-00001', 10, '9.00');"
       "INSERT INTO catalog_components VALUES ('acme', 'ART-00001', 1, 'ART-00009', '2', 'filter');"
       "INSERT INTO catalog_item_charges VALUES ('acme', 'ART-00001', 'CHG-0001')");
  auto second = push(server, kCatalog, auth,
                     R"({"external_ref":"sku-1","description":"Thee","kind":"Service","unit_price":"2.50",
                         "vat":"reduced","price_includes_vat":true})");
  ASSERT_EQ(second.status, 200) << second.body;
  EXPECT_EQ(second.json, (nlohmann::json{{"created", false}, {"external_ref", "sku-1"}, {"id", "ART-00001"}}));
  // The kind is matched by exact case: "Service" is not refused but stored as product, where
  // "service" was kept before. The unit was left out and becomes NULL, and the price keeps its
  // text form, 2.50.
  EXPECT_EQ(scalar(server,
                   "SELECT kind || '|' || description || '|' || ifnull(unit, 'NULL') || '|' || unit_price || "
                   "'|' || vat || '|' || price_includes_vat FROM catalog_items"),
            "product|Thee|NULL|2.50|reduced|1");
  // One digit per table, in the order tiers, components, charges, items, so a wrong digit shows
  // which table changed.
  EXPECT_EQ(scalar(server,
                   "SELECT (SELECT count(*) FROM catalog_tiers) || (SELECT count(*) FROM catalog_components) "
                   "|| (SELECT count(*) FROM catalog_item_charges) || (SELECT count(*) FROM catalog_items)"),
            "1111");
}

TEST(IntegrationCatalog, RefusalsStoreNothingAndDrawNoNumber) {
  TestServer server;
  const std::string auth = "Bearer " + make_key(server, "acme");
  // The reference is checked before the description. A price has to be a string: "-1" and "1,50"
  // are read and refused with 400, while the number 2 fails earlier with 422, as does an unknown
  // vat.
  expect_refusals(
      server, kCatalog, auth,
      {
          {R"({"external_ref":"","description":""})", 400, "error.integration.external_ref_required"},
          {R"({"external_ref":"s","description":" "})", 400, "error.catalog.description_required"},
          {R"({"external_ref":"s","description":"x","unit_price":"-1"})", 400, "error.catalog.invalid_price"},
          {R"({"external_ref":"s","description":"x","unit_price":"1,50"})", 400, "error.catalog.invalid_price"},
          {R"({"external_ref":"s","description":"x","unit_price":2})", 422, nullptr},
          {R"({"external_ref":"s","description":"x","vat":"high"})", 422, nullptr},
      });
  EXPECT_EQ(scalar(server, "SELECT count(*) FROM catalog_items"), "0");
  auto first = push(server, kCatalog, auth, R"({"external_ref":"s","description":"x"})");
  // Six refusals came before this push. Had one of them drawn a number, this id would be higher
  // than ART-00001.
  EXPECT_EQ(first.json["id"], "ART-00001");

  // A known reference with a bad price is refused before the item is looked for.
  exec(server, "DELETE FROM catalog_items");
  EXPECT_EQ(push(server, kCatalog, auth, R"({"external_ref":"s","description":"x","unit_price":"x"})").json,
            error_key("error.catalog.invalid_price"));
  EXPECT_EQ(push(server, kCatalog, auth, R"({"external_ref":"s","description":"x"})").status, 404);
}

TEST(IntegrationPos, TransactionIsStoredOncePerRegisterAndReference) {
  TestServer server;
  const std::string auth = "Bearer " + make_key(server, "acme");
  // Taken from the clock of the server, because the handler fills in a missing business day and
  // the test has to expect the same date.
  const std::string today = core::format_date(server.state().clock->today());

  // The register and reference are trimmed. A null business_day becomes today, a blank vat becomes
  // standard, and an empty description is accepted and stored as it is.
  auto first = push(server, kPos, auth, R"({"register":" kassa-1 ","external_ref":" bon-7 ","description":"",
                                            "business_day":null,"vat":" "})");
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.json, (nlohmann::json{{"accepted", true}, {"business_day", today}, {"register", "kassa-1"}}));
  EXPECT_EQ(scalar(server,
                   "SELECT company_id || '|' || register || '|' || business_day || '|' || external_ref || '|' "
                   "|| description || '|' || quantity || '|' || unit_price || '|' || vat || '|' || "
                   "ifnull(invoice_id, 'NULL') FROM pos_transactions"),
            "acme|kassa-1|" + today + "|bon-7||1|0|standard|NULL");
  EXPECT_TRUE(core::parse_rfc3339(scalar(server, "SELECT created_at FROM pos_transactions")));

  // Another day and amount for the same register and reference change nothing.
  auto again = push(server, kPos, auth, R"({"register":"kassa-1","external_ref":"bon-7","description":"x",
                                            "unit_price":"9","business_day":" zondag"})");
  // The answer repeats the business_day of this push, untrimmed and not even a date, while the
  // stored row keeps the first day. A caller cannot read the stored day from a reply with accepted
  // false.
  EXPECT_EQ(again.json, (nlohmann::json{{"accepted", false}, {"business_day", " zondag"}, {"register", "kassa-1"}}));
  EXPECT_EQ(scalar(server, "SELECT business_day || unit_price FROM pos_transactions"), today + "0");

  // The register is part of what makes a transaction unique, so bon-7 at kassa-2 is a new one. Its
  // vat is stored as sent, "Reduced" with its capital; it is not limited to known values as in the
  // catalog.
  auto other_register = push(server, kPos, auth, R"({"register":"kassa-2","external_ref":"bon-7","description":"x",
                                                     "vat":"Reduced"})");
  EXPECT_EQ(other_register.json["accepted"], true);
  EXPECT_EQ(scalar(server, "SELECT vat FROM pos_transactions WHERE register = 'kassa-2'"), "Reduced");
}

TEST(IntegrationPos, Refusals) {
  TestServer server;
  const std::string auth = "Bearer " + make_key(server, "acme");
  // The register is checked before the reference. The quantity has to be a string, so the number 2
  // gives 422, and so does leaving out the description, although an empty one is accepted.
  expect_refusals(
      server, kPos, auth,
      {
          {R"({"register":" ","external_ref":"","description":"x"})", 400, "error.pos.register_required"},
          {R"({"register":"k","external_ref":"\t","description":"x"})", 400, "error.integration.external_ref_required"},
          {R"({"register":"k","external_ref":"b","description":"x","quantity":2})", 422, nullptr},
          {R"({"register":"k","external_ref":"b"})", 422, nullptr},
      });
  EXPECT_EQ(scalar(server, "SELECT count(*) FROM pos_transactions"), "0");
}

// Runs the same push several times at once on each route. One reply may claim to have stored the
// record; the others must answer as a plain repeat, not with an error.
TEST(IntegrationOnce, SamePushesAtOnceStoreOneRecordAndAnswerItsId) {
  TestServer server;
  const std::string token = make_key(server, "acme");
  struct Case {
    const char* path;
    const char* body;
    // Name of the boolean in the reply that is true only for the push that stored the record.
    const char* flag;
    // Yields two digits, records and references, so that "11" fits every route. The till route
    // counts its own table twice because the reference is a column there.
    const char* count_sql;
  };
  const Case cases[] = {
      {kRelations, R"({"external_ref":"c","name":"x"})", "created",
       "SELECT (SELECT count(*) FROM relations) || (SELECT count(*) FROM external_refs WHERE entity_type = "
       "'relation')"},
      {kCatalog, R"({"external_ref":"c","description":"x"})", "created",
       "SELECT (SELECT count(*) FROM catalog_items) || (SELECT count(*) FROM external_refs WHERE entity_type = "
       "'catalog')"},
      {kPos, R"({"register":"k","external_ref":"c","description":"x"})", "accepted",
       "SELECT count(*) || count(*) FROM pos_transactions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Unlike push, this helper is given the bare token and not the whole Authorization value.
    const auto replies = push_at_once(server, c.path, token, c.body);
    int firsts = 0;
    for (const auto& reply : replies) {
      ASSERT_EQ(reply.status, 200) << reply.body;
      if (reply.json[c.flag] == true) ++firsts;
      // With the flag taken out, the replies must be identical, so a repeat answers the id of the
      // stored record and not one of its own.
      auto same = reply.json;
      same.erase(c.flag);
      auto expected = replies[0].json;
      expected.erase(c.flag);
      EXPECT_EQ(same, expected);
    }
    // Zero would mean that no push reported storing the record, two or more that a repeat was
    // taken for new. The row count below checks the same in the database.
    EXPECT_EQ(firsts, 1);
    EXPECT_EQ(scalar(server, c.count_sql), "11");
  }
}

}  // namespace
}  // namespace kestrune::api
