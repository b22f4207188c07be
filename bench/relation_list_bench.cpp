// Listing 1,000 relations as the answer text of GET /api/v1/relations, beside the SELECT
// alone. The answer is written the way the route writes it (straight into the text) and, for
// comparison in the same run, through one JSON value per row.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "served_db.hpp"

#include "api/answer.hpp"
#include "api/router.hpp"
#include "core/json_writer.hpp"
#include "domain/records/relation.hpp"
#include "service/database_setup.hpp"
#include "service/relations.hpp"
#include "storage/pool.hpp"

namespace {

using namespace kestrune;

constexpr int kRelations = 1000;

// A fresh database holding kRelations relations with every member filled, as in use.
class RelationsOnDisk {
 public:
  RelationsOnDisk()
      : dir_(std::filesystem::temp_directory_path() / ("kestrune-list-bench-" + std::to_string(::getpid()))),
        pool_(open_pool(dir_)) {
    service::prepare_database(pool_);
    for (int i = 0; i < kRelations; ++i) {
      service::relations::create(pool_, bench::full_relation(i));
    }
  }
  ~RelationsOnDisk() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  const storage::Pool& pool() const { return pool_; }

 private:
  static storage::Pool open_pool(const std::filesystem::path& dir) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return storage::Pool::open("sqlite:" + (dir / "kestrune.db").string());
  }

  std::filesystem::path dir_;
  storage::Pool pool_;
};

const RelationsOnDisk& relations() {
  static const RelationsOnDisk data;
  return data;
}

void BM_RelationListSelect(benchmark::State& state) {
  const auto& pool = relations().pool();
  for (auto _ : state) benchmark::DoNotOptimize(service::relations::list(pool, "default", std::nullopt));
}
BENCHMARK(BM_RelationListSelect)->Unit(benchmark::kMillisecond);

// Arg 1: written straight into the text (the route); arg 0: one JSON value per row, dumped.
void BM_RelationListAnswer(benchmark::State& state) {
  const auto& pool = relations().pool();
  const bool direct = state.range(0) == 1;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto found = service::relations::list(pool, "default", std::nullopt);
    std::string body;
    if (direct) {
      body =
          api::items_answer(found, [](std::string& out, const domain::Relation& r) { core::append_json(out, r); }).body;
    } else {
      auto items = nlohmann::json::array();
      for (const auto& r : found) items.push_back(domain::serialize_relation(r));
      body = core::json_text({{"items", std::move(items)}});
    }
    bytes = body.size();
    benchmark::DoNotOptimize(body);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RelationListAnswer)->ArgName("direct")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
