/*
 * Runs a connector's synchronisation from request to recorded result. sync_integration waits for
 * its turn, loads the connector and calls run_sync, which looks up the provider and has
 * run_provider fetch the list, read it and import the items one by one. A refused item is counted
 * and passed over, other errors end the run, and record_attempt notes the result in both cases.
 * run_connector_syncs takes the same path for the integrations that are due. Runs are linked by
 * the cursor: the next request starts from the one stored with the integration.
 */
#include "service/connector_sync.hpp"

#include <functional>
#include <string_view>

#include "core/api_error.hpp"
#include "core/ids.hpp"
#include "core/log.hpp"
#include "core/time.hpp"
#include "deliver/connector_client.hpp"
#include "domain/providers/reading.hpp"

namespace kestrune::service {

namespace {

namespace dp = domain::providers;

constexpr std::int64_t kRunListLimit = 50;

// What record_attempt writes about one run. A failed run has status "error", the error's text as
// note, no cursor and zero counts, even when some items were imported before the failure.
struct Attempt {
  std::string status;
  std::string note;
  std::optional<std::string> cursor;
  std::int64_t processed = 0;
  std::int64_t skipped = 0;
};

// The two writes are separate: one that fails leaves the other in place.
void record_attempt(const Env& env, const std::string& company_id, const std::string& id, const std::string& started_at,
                    const std::string& finished_at, const Attempt& attempt) {
  auto log = core::log_target(core::kConnectorLog);
  // Failures to store are logged and kept in here, so trouble with the bookkeeping neither turns a
  // finished sync into a failed one nor replaces the error that a failed sync is about to throw.
  try {
    auto tx = env.pool.write();
    storage::update_integration_sync(tx, company_id, id, attempt.cursor, attempt.status, attempt.note, finished_at);
    tx.commit();
  } catch (const std::exception& e) {
    log->warn("sync {}/{}: laatste status niet opgeslagen: {}", company_id, id, e.what());
  }
  try {
    auto tx = env.pool.write();
    storage::insert_integration_run(tx, company_id, core::new_id(), id, started_at, finished_at, attempt.status,
                                    attempt.processed, attempt.skipped, attempt.note);
    tx.commit();
  } catch (const std::exception& e) {
    log->warn("sync {}/{}: run niet vastgelegd: {}", company_id, id, e.what());
  }
}

// Each stage has its own error key: no response, a status outside 200 to 299, a body of the wrong
// form. All three are Validation errors, but they arise outside import_or_skip and therefore end
// the run instead of skipping an item.
nlohmann::json fetch_answer(const ProviderRequest& request, bool answer_is_array) {
  deliver::HttpResponse response;
  try {
    response = deliver::connector_http_client().get(request.url, request.headers);
  } catch (const deliver::HttpError& e) {
    deliver::log_failed_call("synchronisatie", request.url, e.what());
    throw core::ApiError::validation("error.connector.unreachable");
  }
  if (response.status < 200 || response.status > 299) {
    deliver::log_failed_call("synchronisatie", request.url, "status " + std::to_string(response.status));
    throw core::ApiError::validation("error.connector.test_failed");
  }
  auto answer = dp::parse_answer(response.body);
  // The array check applies only to providers that answer with a bare list; for the others the
  // reader gets whatever JSON was parsed.
  if (!answer || (answer_is_array && !answer->is_array())) {
    deliver::log_failed_call("synchronisatie", request.url, "answer not of the expected form");
    throw core::ApiError::validation("error.connector.bad_response");
  }
  return std::move(*answer);
}

// Runs `import` for one item. A Validation refusal counts the item as skipped, is logged at
// warn with `item` and answers false; any other error goes through. True when it imported.
bool import_or_skip(SyncOutcome& outcome, std::string_view provider, std::string_view item,
                    const std::function<void()>& import) {
  try {
    import();
    return true;
  } catch (const core::ApiError& e) {
    if (e.kind() != core::ApiError::Kind::Validation) throw;
    core::log_target(core::kConnectorLog)->warn("{} sync: {} overgeslagen: {}", provider, item, e.error_key());
    ++outcome.skipped;
    return false;
  }
}

// An item without an id cannot be told apart from others: counted and logged by its place.
void skip_without_id(SyncOutcome& outcome, std::string_view provider, std::size_t position) {
  core::log_target(core::kConnectorLog)->warn("{} sync: item {} overgeslagen: geen id", provider, position);
  ++outcome.skipped;
}

// Shops and tills: per sale the relation first (it stays when the sale has no lines), then
// the sale. The cursor moves past every item with an id, refused or imported.
SyncOutcome import_orders(const Env& env, const LoadedConnector& connector, const dp::Provider& provider,
                          std::vector<dp::ShopItem> items) {
  SyncOutcome outcome;
  // Keeps the stored position when no item brings a cursor.
  outcome.new_cursor = connector.integration.last_cursor;
  std::size_t position = 0;
  for (auto& item : items) {
    // Raised before any `continue`, so it is the item's place in the answer counted from 1,
    // skipped items included.
    ++position;
    if (item.kind == dp::ShopItem::Kind::no_id) {
      skip_without_id(outcome, provider.name, position);
      continue;
    }
    // Taken before the item is judged, so withdrawn and refused items move the cursor too. From a
    // stored "10", items with cursors "11", none and "12" end at "12".
    if (item.cursor) outcome.new_cursor = item.cursor;
    if (item.kind == dp::ShopItem::Kind::withdrawn) {
      ++outcome.skipped;
      continue;
    }
    bool without_lines = false;
    const bool imported = import_or_skip(outcome, provider.name, item.sale.external_ref, [&] {
      // The document needs this id, so the order is fixed. The relation is committed on its own
      // and outlives a refused sale.
      item.sale.relation_id = upsert_relation(env, connector.company_id, item.customer);
      without_lines = item.sale.lines.empty();
      if (!without_lines) import_sale(env, connector.company_id, item.sale);
    });
    // import_or_skip has counted the refusal already.
    if (!imported) continue;
    if (without_lines) {
      ++outcome.skipped;
    } else {
      ++outcome.processed;
    }
  }
  return outcome;
}

// Payment providers keep no cursor: every run reads the same window, and the claims decide
// what is new.
SyncOutcome import_payments(const Env& env, const LoadedConnector& connector, const dp::Provider& provider,
                            const std::vector<dp::PaymentItem>& items) {
  SyncOutcome outcome;
  const std::string claim_type(provider.claim_type);
  std::size_t position = 0;
  for (const auto& item : items) {
    ++position;
    // Ignored items leave both counts alone, while an item without an id counts as skipped. The
    // position has moved on for both.
    if (item.kind == dp::PaymentItem::Kind::ignored) continue;
    if (item.kind == dp::PaymentItem::Kind::no_id) {
      skip_without_id(outcome, provider.name, position);
      continue;
    }
    // The starting value does not reach the counts: if the import is refused, `imported` is false
    // and the loop goes on to the next item.
    PaymentImport result = PaymentImport::known;
    const bool imported = import_or_skip(outcome, provider.name, item.payment.reference, [&] {
      result = import_payment(env, connector.company_id, claim_type, item.invoice_number, item.currency, item.payment);
    });
    // Known payments are passed over silently. One recorded, one known and one unmatched payment
    // give processed 1 and skipped 1.
    if (!imported || result == PaymentImport::known) continue;
    if (result == PaymentImport::unmatched) {
      ++outcome.skipped;
    } else {
      ++outcome.processed;
    }
  }
  return outcome;
}

}  // namespace

SyncOutcome run_sync(const Env& env, const LoadedConnector& connector) {
  const dp::Provider* provider = dp::find_provider(connector.integration.provider);
  if (provider == nullptr) throw connector_not_implemented();
  return run_provider(env, connector, *provider);
}

SyncOutcome run_provider(const Env& env, const LoadedConnector& connector, const dp::Provider& provider) {
  const ProviderRequest request =
      provider_list_request(provider, connector, connector.integration.last_cursor, provider.page_size);
  const nlohmann::json answer = fetch_answer(request, provider.answer_is_array);
  const auto today = env.clock.today();
  // read_orders decides the route. A provider without it must have read_payments, which is called
  // without a check.
  SyncOutcome outcome =
      provider.read_orders != nullptr
          ? import_orders(env, connector, provider, provider.read_orders(answer, connector.config, today))
          : import_payments(env, connector, provider, provider.read_payments(answer, today));
  // Put together here for both routes, from the processed count alone; skipped items are not
  // mentioned in the note.
  outcome.note = std::to_string(outcome.processed) + std::string(provider.note);
  return outcome;
}

// The turn's key puts the control character 0x1f between company and id; without a separator, "ab"
// with "c" and "a" with "bc" would share a turn. The turn is held until the attempt is recorded,
// so a waiting run loads the cursor this one has stored.
SyncOutcome sync_integration(const Env& env, const std::string& company_id, const std::string& id) {
  // Runs of one integration take turns; runs of different ones do not wait for each other.
  const auto turn = env.work.connector_runs().hold(company_id + '\x1f' + id);
  // Taken once the turn is ours, so time spent waiting for another run is not part of the recorded
  // run.
  const std::string started_at = core::format_rfc3339(env.clock.now());
  auto failed = [&](const core::ApiError& e) {
    record_attempt(env, company_id, id, started_at, core::format_rfc3339(env.clock.now()),
                   {"error", core::api_error_text(e), std::nullopt, 0, 0});
  };
  SyncOutcome outcome;
  try {
    outcome = run_sync(env, load_connector(env.pool, env.key, company_id, id));
  } catch (const core::ApiError& e) {
    failed(e);
    throw;
  } catch (const std::exception& e) {
    // Other exceptions are turned into an internal ApiError, so the recorded text and the thrown
    // error agree and the scheduler's ApiError handler can log them.
    const auto error = core::ApiError::internal(e.what());
    failed(error);
    throw error;
  }
  // Reached only when run_sync returned, possibly with skipped items: a run whose items were all
  // refused is still "ok".
  record_attempt(env, company_id, id, started_at, core::format_rfc3339(env.clock.now()),
                 {"ok", outcome.note, outcome.new_cursor, outcome.processed, outcome.skipped});
  return outcome;
}

std::vector<storage::IntegrationRun> list_runs(const storage::Pool& pool, const std::string& company_id,
                                               const std::string& id) {
  auto tx = pool.read();
  return storage::list_integration_runs(tx, company_id, id, kRunListLimit);
}

// An exception leaving a noexcept function would end the program, which is why the logging has
// handlers around it as well.
void run_connector_syncs(const Env& env) noexcept {
  // Declared outside the try block so that the read transaction ends with that block, before the
  // syncs start writing.
  std::vector<storage::DueIntegration> due;
  try {
    auto tx = env.pool.read();
    due = storage::list_due_integrations(tx, core::format_rfc3339(env.clock.now()));
  } catch (const std::exception& e) {
    try {
      core::log_target(core::kSchedulerLog)->warn("scheduler: due connectors not read, no sync runs: {}", e.what());
    } catch (...) {
      // Logging itself failed; the next tick tries again.
    }
    return;
  } catch (...) {
    return;
  }
  for (const auto& row : due) {
    try {
      auto log = core::log_target(core::kSchedulerLog);
      try {
        const SyncOutcome outcome = sync_integration(env, row.company_id, row.id);
        // A run that imported nothing leaves no info line here, though sync_integration has
        // recorded it.
        if (outcome.processed > 0) {
          log->info("scheduler: {} sync {}/{}: {}", row.provider, row.company_id, row.id, outcome.note);
        }
      } catch (const core::ApiError& e) {
        log->warn("scheduler: {} sync {}/{} faalde: {}", row.provider, row.company_id, row.id, e.debug());
      }
    } catch (...) {
      // Logging itself failed; the next integration still runs.
    }
  }
}

}  // namespace kestrune::service
