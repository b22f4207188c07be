// SQLite failures as ApiError::storage carrying the error's text: storage_error converts one,
// with_storage_errors runs store code so that a SQLite failure leaves it as one; an ApiError
// thrown inside (the pool's time-out, a store's own conflict) passes unchanged.
#pragma once

#include <exception>
#include <utility>

#include "core/api_error.hpp"

namespace kestrune::storage {

// The one conversion of a SQLite failure into ApiError::storage with the error's text; a
// storage error passes as it is.
inline core::ApiError storage_error(const std::exception& e) {
  if (auto* api = dynamic_cast<const core::ApiError*>(&e)) {
    if (api->kind() == core::ApiError::Kind::Storage) return *api;
  }
  return core::ApiError::storage(e.what());
}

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
