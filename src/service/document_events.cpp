/*
 * Looks up where held document events must go while their transaction is still open, and hands
 * them to the webhook code after the commit.
 */
#include "service/document_events.hpp"

namespace kestrune::service {

void DocumentEvents::read_targets(storage::Tx& tx, const core::SecretKey& key) noexcept {
  for (auto& p : pending_) {
    if (p.read) continue;
    // Set before the attempt, so a failed read leaves no target and dispatch drops the event
    // instead of reading again.
    p.read = true;
    try {
      p.target = webhook_target(tx, key, p.document.company_id, p.document.id);
    } catch (const std::exception& e) {
      log_webhook_not_sent(p.event, p.document.id, e.what());
    }
  }
}

void DocumentEvents::dispatch(const Env& env) noexcept {
  auto pending = std::move(pending_);
  pending_.clear();
  for (const auto& p : pending) {
    if (!p.read) {
      dispatch_webhook(env, p.document.company_id, p.event, p.document);
    } else if (p.target) {
      post_webhook(env, *p.target, p.event, p.document);
    }
  }
}

}  // namespace kestrune::service
