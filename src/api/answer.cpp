/*
 * Fills in Answer values for handlers and hands produced text on to a sink. Bodies taken by value
 * are moved into the answer, so a long text isn't copied again on the way.
 */
#include "api/answer.hpp"

#include "core/json_writer.hpp"

namespace kestrune::api {

void BodyWriter::flush() {
  if (out.empty()) return;
  // A refusal throws before `out` is cleared and unwinds the producer; an empty `out` has returned
  // above, so the sink sees no empty piece.
  if (!sink_(out)) throw Closed{};
  out.clear();
}

Answer json_answer(const nlohmann::json& value, int status) {
  Answer a;
  a.status = status;
  a.content_type = "application/json";
  a.body = core::json_text(value);
  return a;
}

Answer status_answer(const std::string& id, std::string_view status) {
  return json_answer({{"id", id}, {"status", status}});
}

Answer json_text_answer(std::string body, int status) {
  Answer a;
  a.status = status;
  a.content_type = "application/json";
  a.body = std::move(body);
  return a;
}

Answer bytes_answer(std::string body, std::string content_type) {
  Answer a;
  a.content_type = std::move(content_type);
  a.body = std::move(body);
  return a;
}

Answer csv_answer(std::string body, const std::string& filename) {
  Answer a = bytes_answer(std::move(body), "text/csv; charset=utf-8");
  a.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + filename + "\"");
  return a;
}

}  // namespace kestrune::api
