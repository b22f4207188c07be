#include "api/privacy.hpp"

#include <algorithm>
#include <cstdint>

#include "api/answer.hpp"
#include "api/session_gate.hpp"
#include "core/time.hpp"
#include "domain/records/audit.hpp"
#include "domain/records/document.hpp"
#include "domain/records/payment.hpp"
#include "domain/records/relation.hpp"
#include "service/privacy.hpp"

namespace kestrune::api {
namespace {

// An ordinary JSON answer, not offered as a file download.
Answer gdpr_export(Ctx& ctx) {
  const std::string& id = ctx.capture("id");
  const std::string company = ctx.company();
  const auto found = service::privacy::export_relation(ctx.state.pool, company, id);

  auto documents = nlohmann::json::array();
  for (const auto& doc : found.documents) {
    auto payments = nlohmann::json::array();
    for (const auto& payment : doc.payments) payments.push_back(domain::serialize_payment(payment));
    documents.push_back({{"invoice", domain::serialize_invoice(doc.invoice)}, {"payments", std::move(payments)}});
  }
  return json_answer({{"documents", std::move(documents)},
                      {"exported_at", core::format_rfc3339(ctx.state.clock->now())},
                      {"relation", domain::serialize_relation(found.relation)}});
}

// No body is read: one that comes along is ignored.
Answer anonymize_relation(Ctx& ctx) {
  const std::string& id = ctx.capture("id");
  const std::string company = ctx.company();
  service::privacy::anonymize_relation(ctx.state.pool, company, id);
  return status_answer(id, "anonymized");
}

// Without `limit` 200 rows; any given limit is held to 1..1000.
std::int64_t audit_row_count(const std::optional<std::int64_t>& limit) {
  return limit ? std::clamp<std::int64_t>(*limit, 1, 1000) : 200;
}

// The query is read before the guard: a malformed one is refused whoever asks.
Answer list_audit(Ctx& ctx) {
  const auto query = ctx.read_query<core::LimitQuery>();
  require_admin(ctx);
  const auto rows = service::privacy::list_audit(ctx.state.pool, core::resolve_company(query.company_id),
                                                 audit_row_count(query.limit));
  auto entries = nlohmann::json::array();
  for (const auto& row : rows) entries.push_back(domain::serialize_audit_entry(row));
  return json_answer({{"entries", std::move(entries)}});
}

}  // namespace

Router privacy_router() {
  Router router;
  router.get("/api/v1/relations/:id/gdpr-export", gdpr_export);
  router.post("/api/v1/relations/:id/anonymize", anonymize_relation);
  router.get("/api/v1/audit", list_audit);
  return router;
}

}  // namespace kestrune::api
