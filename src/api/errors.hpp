// The one place where refusals become answers: an ApiError as {"error_key": ...} with its
// status, a reader's Rejection as plain text. A 500 answer's detail is logged here, once, at
// level error; the client sees only "error.internal".
#pragma once

#include <exception>
#include <string_view>

#include "api/router.hpp"
#include "core/api_error.hpp"
#include "core/rejection.hpp"

namespace kestrune::api {

// `route` names the request in the log line ("POST /api/v1/invoices/:id/finalize").
Answer error_answer(const core::ApiError& error, std::string_view route);
Answer rejection_answer(const core::Rejection& rejection);

// Runs a handler and turns whatever it throws into its answer; an exception that is no
// ApiError is a 500 logged with its text.
Answer run_handler(const Handler& handler, Ctx& ctx, std::string_view route);
// The answer to the exception being handled (inside a catch block), as run_handler gives it.
Answer current_error_answer(std::string_view route);

}  // namespace kestrune::api
