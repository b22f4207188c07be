// Fuzz target for the request readers: bodies of every value form (through the test
// records), free JSON values, stored lists, query strings and content types. Besides
// finding crashes and leaks it checks two promises: a refusal is always a 400 or 422 with
// its prefix, and whatever a record writes, it reads back as the same JSON.
//
// The first input byte picks the target; the rest is the body or query text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/body.hpp"
#include "core/json_writer.hpp"
#include "core/queries.hpp"
#include "core/query.hpp"
#include "sample_records.hpp"

namespace {

namespace core = kestrune::core;

void require(bool ok) {
  if (!ok) std::abort();
}

bool starts_with(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

template <class R>
void body(std::string_view text) {
  R first;
  try {
    first = core::read_body<R>("application/json", text);
  } catch (const core::Rejection& r) {
    if (r.status() == 400) {
      require(starts_with(r.text(), "Failed to parse the request body as JSON: "));
    } else {
      require(r.status() == 422);
      require(starts_with(r.text(), "Failed to deserialize the JSON body into the target type: "));
    }
    return;
  }
  const std::string written = core::json_text(core::to_json(first));
  const R again = core::read_json<R>(written);
  require(core::json_text(core::to_json(again)) == written);
}

template <class Q>
void query(std::string_view text) {
  try {
    const Q q = core::read_query<Q>(text);
    if constexpr (requires { q.company_id; }) (void)core::resolve_company(q.company_id);
  } catch (const core::Rejection& r) {
    require(r.status() == 400);
    require(starts_with(r.text(), "Failed to deserialize query string: "));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 16) {
    case 0: body<sample::Invoice>(text); break;
    case 1: body<sample::InvoiceLine>(text); break;
    case 2: body<sample::LoginBody>(text); break;
    case 3: body<sample::UpdateBody>(text); break;
    case 4: body<sample::CompanyBody>(text); break;
    case 5: body<sample::BulkEmailBody>(text); break;
    case 6: body<sample::ImportBody>(text); break;
    case 7: body<sample::CatalogItem>(text); break;
    case 8: body<sample::SaveBody>(text); break;
    case 9: body<sample::DunningLevel>(text); break;
    case 10: body<sample::Odd>(text); break;
    case 11: body<nlohmann::json>(text); break;
    case 12: body<std::vector<sample::InvoiceLine>>(text); break;
    case 13: query<core::TopQuery>(text); break;
    case 14: query<core::PosDayQuery>(text); break;
    case 15: (void)core::is_json_media_type(text); break;
  }
  return 0;
}
