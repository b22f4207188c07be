/*
 * Turns whatever a handler throws into an answer, so run_handler returns one either way.
 * Rejections go out as plain text and are not logged here; everything else becomes an ApiError
 * with a JSON body, logged as an error from status 500 up and as debug below that.
 */
#include "api/errors.hpp"

#include "core/log.hpp"

namespace kestrune::api {

Answer error_answer(const core::ApiError& error, std::string_view route) {
  if (error.status() >= 500) {
    core::log_target(core::kMainLog)->error("{}: {}", route, error.display());
  } else {
    core::log_target(core::kMainLog)->debug("{}: {}", route, error.display());
  }
  Answer a;
  a.status = error.status();
  a.content_type = "application/json";
  a.body = error.body();
  return a;
}

Answer rejection_answer(const core::Rejection& rejection) {
  Answer a;
  a.status = rejection.status();
  a.content_type = "text/plain; charset=utf-8";
  a.body = rejection.text();
  return a;
}

Answer run_handler(const Handler& handler, Ctx& ctx, std::string_view route) {
  try {
    return handler(ctx);
  } catch (...) {
    return current_error_answer(route);
  }
}

Answer current_error_answer(std::string_view route) {
  try {
    // Rethrows the exception being handled to sort it by type. Call this only from within a catch
    // block: with no current exception, a bare throw ends the process.
    throw;
  } catch (const core::Rejection& r) {
    // The specific types must stay ahead of std::exception, since the first matching clause wins.
    return rejection_answer(r);
  } catch (const core::ApiError& e) {
    return error_answer(e, route);
  } catch (const std::exception& e) {
    return error_answer(core::ApiError::internal(e.what()), route);
  } catch (...) {
    return error_answer(core::ApiError::internal("unknown exception"), route);
  }
}

}  // namespace kestrune::api
