#include "service/document_events.hpp"

#include "service/webhooks.hpp"

namespace kestrune::service {

void DocumentEvents::dispatch(const Env& env) noexcept {
  auto pending = std::move(pending_);
  pending_.clear();
  for (const auto& [event, document] : pending) dispatch_webhook(env, document.company_id, event, document);
}

}  // namespace kestrune::service
