/*
 * Measures how fast SummaryShareFormatter::html renders a Markdown summary of about 20 KB, with
 * the input built once outside the timed loop.
 */
#include <benchmark/benchmark.h>

#include "backend/summary_share_formatter.h"

namespace ostrel {
namespace {

// A 20 KB summary of headings, nested lists, a table and paragraphs.
void BM_ShareFormatter20KB(benchmark::State& state) {
  std::string markdown;
  // Adds whole blocks, so the text ends slightly above 20480 bytes; the throughput below therefore
  // uses its real size.
  while (markdown.size() < 20 * 1024) {
    markdown += "## 議題 **重要** と [資料](https://e.test/a?b=1&c=2)\n- 論点 `code_x` と ~~旧案~~\n    - 詳細 *補足*\n"
                "1. 決定事項\n| 項目 | 担当 |\n|---|---|\n| 予算 | 佐藤 |\n本文の段落です。https://e.test/x_y\n\n";
  }
  SummaryShareFormatter::Header header{std::string("定例"), platform::Date(), {"A", "B"}};
  QTimeZone zone("Asia/Tokyo");
  for (auto _ : state) benchmark::DoNotOptimize(SummaryShareFormatter::html(markdown, header, zone));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(markdown.size()));
}
BENCHMARK(BM_ShareFormatter20KB)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ostrel
