#include "api/startup.hpp"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>

#include "api/app_state.hpp"
#include "api/build_router.hpp"
#include "api/scheduler.hpp"
#include "api/server.hpp"
#include "api/static_files.hpp"
#include "core/api_error.hpp"
#include "core/ascii.hpp"
#include "core/log.hpp"
#include "core/secrets.hpp"
#include "core/system_text.hpp"
#include "core/text.hpp"
#include "core/version.hpp"
#include "service/accounts.hpp"
#include "service/background_work.hpp"
#include "service/database_setup.hpp"
#include "service/manifest.hpp"
#include "storage/pool.hpp"

namespace kestrune::api {

namespace {

using core::env_text;

std::string cause_of(const std::exception& e) {
  if (const auto* api = dynamic_cast<const core::ApiError*>(&e)) return api->text();
  return e.what();
}

int stop(const char* text, const std::string& cause) {
  std::cerr << text << ": " << cause << std::endl;
  return 1;
}

}  // namespace

std::uint16_t parse_port(const std::optional<std::string>& value) {
  constexpr std::uint16_t kDefault = 8090;
  if (!value) return kDefault;
  const auto port = core::parse_unsigned_up_to(*value, 65535);
  return port ? static_cast<std::uint16_t>(*port) : kDefault;
}

std::optional<BindAddress> parse_bind(const std::string& value) {
  unsigned char buf[sizeof(in6_addr)];
  char text[INET6_ADDRSTRLEN];
  if (inet_pton(AF_INET, value.c_str(), buf) == 1) {
    inet_ntop(AF_INET, buf, text, sizeof text);
    return BindAddress{text, false};
  }
  if (inet_pton(AF_INET6, value.c_str(), buf) == 1) {
    inet_ntop(AF_INET6, buf, text, sizeof text);
    return BindAddress{text, true};
  }
  return std::nullopt;
}

std::string listen_text(const BindAddress& address, std::uint16_t port) {
  if (address.ipv6) return "[" + address.host + "]:" + std::to_string(port);
  return address.host + ":" + std::to_string(port);
}

bool parse_single_user(const std::optional<std::string>& value) {
  if (!value) return false;
  return *value == "1" || core::ascii_iequals(*value, "true");
}

int run_server() {
  // Logging first, so that every later step can report.
  auto no_color = env_text("NO_COLOR");
  core::init_logging(env_text("SPDLOG_LEVEL"), !(no_color && !no_color->empty()));
  auto log = core::log_target(core::kMainLog);
  core::log_target(core::kStorageLog);
  log->info("Kestrune {} start", core::kVersion);

  // The database: opened, migrated and seeded before anything reads it.
  const std::string url = env_text("DATABASE_URL").value_or("sqlite:./data/kestrune.db");
  std::optional<storage::Pool> opened;
  try {
    opened.emplace(storage::Pool::open(url));
  } catch (const std::exception& e) {
    return stop("kon database niet openen", cause_of(e));
  }
  const storage::Pool& pool = *opened;
  try {
    service::prepare_database(pool);
  } catch (const service::MigrationError& e) {
    std::cerr << e.what() << std::endl;  // already "migratie mislukt: " and the cause
    return 1;
  } catch (const service::SetupError& e) {
    return stop(e.step().c_str(), e.what());
  }

  // The first administrator, unless single-user mode is on (it has no users).
  const bool single_user = parse_single_user(env_text("KESTRUNE_SINGLE_USER"));
  if (!single_user) service::accounts::bootstrap_admin(pool, env_text("KESTRUNE_ADMIN_PASSWORD"), std::cout);

  // The secret key: KESTRUNE_SECRET, else the key file beside the database (made when missing).
  std::shared_ptr<const SecretKey> secret;
  try {
    secret = std::make_shared<const SecretKey>(core::load_secret_key(service::key_file_path(url)));
  } catch (const core::SecretKeyError& e) {
    std::cerr << e.what() << std::endl;  // already "kon sleutelbestand niet gebruiken: " and the cause
    return 1;
  } catch (const std::exception& e) {
    return stop("kon sleutelbestand niet gebruiken", cause_of(e));
  }

  // The state every request and the scheduler share; the scheduler starts now.
  auto state = std::make_shared<const AppState>(start_state(pool, secret, single_user));
  start_scheduler(*state);
  // Memory that large answers took goes back to the system once requests pause for 5 s, and
  // every 30 s while they keep coming; so do Argon2 blocks no login has used for 5 s.
  const std::chrono::milliseconds pause = std::chrono::seconds(5);
  state->work->start_memory_trim(pause, std::chrono::seconds(30), [pause] { service::release_free_memory(pause); });

  // The routes, with the static files answering every path no route takes.
  std::filesystem::path static_dir =
      std::filesystem::path(".") / core::path_from_utf8(env_text("KESTRUNE_STATIC").value_or("web/static"));
  Router router;
  try {
    router = build_router();
  } catch (const std::logic_error& e) {
    // A fault of the route table itself (a method and path registered twice).
    std::cerr << e.what() << std::endl;
    return 1;
  }
  HttpServer server(state, std::move(router), StaticFiles(static_dir));

  // The listen address, checked before the manifest announces it.
  const std::uint16_t port = parse_port(env_text("KESTRUNE_PORT"));
  auto address = parse_bind(env_text("KESTRUNE_BIND").value_or("127.0.0.1"));
  if (!address) {
    return stop("KESTRUNE_BIND moet een geldig IP-adres zijn", "invalid IP address syntax");
  }

  // The discovery manifest, then the listener; serving returns only on a failure.
  service::write_discovery_manifest(port);
  if (server.bind(address->host, port) < 0) {
    return stop("kon adres niet binden", core::error_text(std::error_code(errno, std::system_category())));
  }
  log->info("Kestrune luistert op http://{}", listen_text(*address, port));
  const bool served = server.serve();
  const int serve_errno = errno;
  // Serving is over: the scheduler and the webhook deliveries end before the process does.
  state->work->stop();
  if (!served) return stop("serverfout", core::error_text(std::error_code(serve_errno, std::system_category())));
  return stop("serverfout", "server stopped");
}

}  // namespace kestrune::api
