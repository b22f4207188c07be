// Document events raised inside a write transaction and sent to the company's webhook
// receiver only after it commits. Receivers must only hear of changes that were committed;
// a transaction that rolls back simply drops its events. write_then_dispatch is the usual way
// in: it runs the transaction, commits, gives the connection back, then dispatches. Dispatch
// is the one way committed events leave: each is signed and handed to the webhook queue of
// the application's background work (BackgroundWork::webhooks), never sent from here.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "domain/invoice.hpp"
#include "service/env.hpp"

namespace kestrune::service {

// The events one write transaction raised, held until the caller has committed.
class DocumentEvents {
 public:
  // Holds `event` for the document as it stands after the change.
  void add(std::string event, domain::Invoice document) {
    pending_.emplace_back(std::move(event), std::move(document));
  }
  bool empty() const noexcept { return pending_.empty(); }
  // Dispatches every held event in the order added (service/webhooks.hpp dispatch_webhook),
  // and forgets them. Never throws. Call it only once the transaction has committed and its
  // connection is given back: dispatching reads settings on connections of its own, and
  // callers holding one each could empty the pool.
  void dispatch(const Env& env) noexcept;

 private:
  std::vector<std::pair<std::string, domain::Invoice>> pending_;
};

// Runs `body(tx, events)` in a write transaction of its own, commits it, gives its connection
// back and then dispatches the events `body` raised; answers what `body` answered. A throw
// from `body` or the commit rolls back and drops the events.
template <class F>
auto write_then_dispatch(const Env& env, F&& body) {
  DocumentEvents events;
  auto result = env.pool.run_write([&](storage::Tx& tx) { return body(tx, events); });
  events.dispatch(env);
  return result;
}

}  // namespace kestrune::service
