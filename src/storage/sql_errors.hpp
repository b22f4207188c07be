// Runs store code so that a SQLite failure leaves it as ApiError::storage carrying the
// error's text; an ApiError thrown inside (the pool's time-out, a store's own conflict) passes
// unchanged.
#pragma once

#include <exception>
#include <utility>

#include "core/api_error.hpp"
#include "storage/pool.hpp"

namespace kestrune::storage {

template <class F>
decltype(auto) with_storage_errors(F&& body) {
  try {
    return std::forward<F>(body)();
  } catch (const core::ApiError&) {
    throw;
  } catch (const std::exception& e) {
    throw storage_error(e);
  }
}

}  // namespace kestrune::storage
