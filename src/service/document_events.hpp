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
#include "service/webhooks.hpp"

namespace kestrune::service {

// The events one write transaction raised, held until the caller has committed.
class DocumentEvents {
 public:
  // Holds `event` for the document as it stands after the change.
  void add(std::string event, domain::Invoice document) {
    pending_.push_back({std::move(event), std::move(document), false, std::nullopt});
  }
  // Reads in `tx`, the transaction that raised them, where the events held go (receiver,
  // secret, external reference), so that dispatch() needs no read of its own after the
  // commit. Never throws: an event whose read fails is logged and not sent, and the write
  // goes on.
  void read_targets(storage::Tx& tx, const core::SecretKey& key) noexcept;
  bool empty() const noexcept { return pending_.empty(); }
  // Dispatches every held event in the order added (service/webhooks.hpp dispatch_webhook),
  // and forgets them. Never throws. Call it only once the transaction has committed and its
  // connection is given back: dispatching an event whose target was not read reads settings
  // on connections of its own, and callers holding one each could empty the pool.
  void dispatch(const Env& env) noexcept;

 private:
  struct Pending {
    std::string event;
    domain::Invoice document;
    bool read = false;                    // its target was read (read_targets)
    std::optional<WebhookTarget> target;  // then none: no receiver, or the read failed
  };
  std::vector<Pending> pending_;
};

// Runs `body(tx, events)` in a write transaction of its own, commits it, gives its connection
// back and then dispatches the events `body` raised; answers what `body` answered. A throw
// from `body` or the commit rolls back and drops the events.
template <class F>
auto write_then_dispatch(const Env& env, F&& body) {
  DocumentEvents events;
  auto result = env.pool.run_write([&](storage::Tx& tx) {
    auto answer = body(tx, events);
    events.read_targets(tx, env.key);
    return answer;
  });
  events.dispatch(env);
  return result;
}

}  // namespace kestrune::service
