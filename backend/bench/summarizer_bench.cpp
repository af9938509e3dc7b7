/*
 * Measures a whole summarize call against a local HTTP server, from the request to the last event
 * read. The event stream is built once; each iteration then sends a new request and drains the
 * stream with next().
 */
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <qcoro/qcorotask.h>

#include "backend/backend_summarizer.h"
#include "platform/clock/manual_clock.h"
#include "platform/testing/support/temporary_directory.h"
#include "platform/web/testing/fake_http_server.h"

namespace ostrel {
namespace {

using platform::web::testing::FakeHttpServer;
using platform::web::testing::FakeReply;

// A 5 MB event stream from the loopback server through the summariser's byte reader.
void BM_SummaryEventStream(benchmark::State& state) {
  // QCoreApplication keeps references to argc and argv, and a process may hold only one instance;
  // statics satisfy both when the benchmark function is entered again.
  static int argc = 1;
  static char name[] = "summarizer_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);

  FakeHttpServer server;
  platform::testing::ScopedEnv env("OSTREL_BACKEND_BASE_URL", server.url("/x").toString().toUtf8().constData());
  const QByteArray event = "event: chunk\ndata: " + QByteArray(1000, 'a') + "\n\n";
  std::vector<QByteArray> chunks;
  qint64 total = 0;
  // One event is 1021 bytes and a piece of 16 is 16336, so the loop stops after 307 pieces, at
  // 5015152 bytes.
  while (total < 5 * 1000 * 1000) {
    QByteArray piece;
    for (int i = 0; i < 16; ++i) piece += event;
    total += piece.size();
    chunks.push_back(piece);
  }
  QByteArray done = R"(event: done
data: {"summary":{"markdown":"m"}}

)";
  // Without a done event the summarizer would send each request a second time and the byte count
  // would be wrong.
  chunks.push_back(done);
  total += done.size();
  server.setHandler([&](const auto&) {
    FakeReply reply;
    reply.chunks = chunks;
    return reply;
  });
  platform::ManualClock clock;
  platform::web::UrlSession session(clock);
  BackendSummarizer summarizer([] { return std::optional<std::string>("T"); }, session);
  for (auto _ : state) {
    std::size_t events = 0;
    QCoro::waitFor([&]() -> QCoro::Task<void> {
      SummarizeStream stream = summarizer.summarize(SummarizeRequest{"R", "ja_JP"});
      for (;;) {
        auto pending = stream.next();
        auto item = co_await pending;
        if (!item || !*item) break;
        ++events;
      }
    }());
    benchmark::DoNotOptimize(events);
  }
  state.SetBytesProcessed(state.iterations() * total);
}
BENCHMARK(BM_SummaryEventStream)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ostrel
