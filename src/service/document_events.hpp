// Document events raised inside a write transaction and sent to the company's webhook
// receiver only after it commits. Receivers must only hear of changes that were committed;
// a transaction that rolls back simply drops its events. write_then_dispatch is the usual way
// in: it runs the transaction, commits, gives the connection back, then dispatches.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/secrets.hpp"
#include "domain/invoice.hpp"
#include "storage/pool.hpp"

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
  // and forgets them. Never throws. Call it only once the transaction's connection is given
  // back: dispatching reads settings on connections of its own, and callers holding one each
  // could empty the pool.
  void dispatch(const storage::Pool& pool, const core::SecretKey& key) noexcept;

 private:
  std::vector<std::pair<std::string, domain::Invoice>> pending_;
};

// Runs `body(tx, events)` in a write transaction of its own, commits it, gives its connection
// back and then dispatches the events `body` raised; answers what `body` answered. A throw
// from `body` or the commit rolls back and drops the events.
template <class F>
auto write_then_dispatch(const storage::Pool& pool, const core::SecretKey& key, F&& body) {
  DocumentEvents events;
  auto result = [&] {
    auto tx = pool.write();
    auto answer = body(tx, events);
    tx.commit();
    return answer;
  }();
  events.dispatch(pool, key);
  return result;
}

}  // namespace kestrune::service
