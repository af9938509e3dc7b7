/*
 * Checks, against a live sound server, that PulseContext::shared() gives callers one connection,
 * and that lookups and event subscriptions work through it. The server must already have a default
 * sink named vspk. Raw libpulse requests follow one pattern: take a Locker, start the operation,
 * hand it to waitFor(), and call signal() from the callback. Since a callback gets a single data
 * pointer, small local structs carry the context and the place for the result.
 */
#include "platform/audio/pulse/pulse_context.h"

#include <gtest/gtest.h>
#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/audio/output_route.h"
#include "platform/audio/playback_engine.h"

namespace platform::audio::pulse {
namespace {

// The clients the server lists for this process.
int clientsOfThisProcess(const PulseContext& context) {
  struct Count {
    const PulseContext* owner;
    int clients = 0;
  } count{&context};
  PulseContext::Locker locker(context);
  context.waitFor(pa_context_get_client_info_list(context.context(),
                                                  [](pa_context*, const pa_client_info* info, int eol, void* data) {
    auto* c = static_cast<Count*>(data);
    // libpulse calls this once per client with eol 0, then a last time with eol set and no info,
    // so that final call counts nothing.
    if (eol == 0 && info != nullptr) {
      const char* pid = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
      // The process id is a text property, and a client may lack it.
      if (pid != nullptr && std::atoi(pid) == ::getpid()) ++c->clients;
    }
    c->owner->signal();
  }, &count));
  return count.clients;
}

TEST(PulseContext, PlaybackAndTheOutputRouteShareOneConnection) {
  auto first = PulseContext::shared();
  ASSERT_TRUE(first.hasValue()) << first.error().description;
  auto second = PulseContext::shared();
  ASSERT_TRUE(second.hasValue());
  EXPECT_EQ(first->get(), second->get());

  auto engine = makePulsePlaybackEngine();
  ASSERT_TRUE(engine->start().hasValue());
  auto route = makePulseOutputRoute();
  // The route is read five times while the engine runs, so a connection opened per read or per
  // object would push the client count above 1.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(route->current(), OutputRouteKind::speakers);
  EXPECT_EQ(clientsOfThisProcess(**first), 1);
  engine->stop();
}

TEST(PulseContext, ServerInfoAndDefaultDevices) {
  auto context = PulseContext::shared();
  ASSERT_TRUE(context.hasValue()) << context.error().description;
  auto server = (*context)->serverInfo();
  ASSERT_TRUE(server.has_value());
  EXPECT_EQ(server->defaultSinkName, "vspk");
  EXPECT_GT(server->sampleRate, 0u);

  auto sink = (*context)->defaultSink();
  ASSERT_TRUE(sink.has_value());
  EXPECT_EQ(sink->name, "vspk");
  EXPECT_GT(sink->sampleRate, 0u);
  EXPECT_GT(sink->channels, 0);

  auto source = (*context)->defaultSource();
  ASSERT_TRUE(source.has_value());
  EXPECT_EQ(source->name, server->defaultSourceName);
  // A source is a monitor exactly when it names the sink it listens to.
  EXPECT_EQ(source->isMonitor, !source->monitorOfSink.empty());

  auto monitor = (*context)->sourceByName("vspk.monitor");
  ASSERT_TRUE(monitor.has_value());
  EXPECT_TRUE(monitor->isMonitor);
  EXPECT_EQ(monitor->monitorOfSink, "vspk");
  EXPECT_FALSE((*context)->sinkByName("no-such-sink").has_value());
}

TEST(PulseContext, SubscribersHearANewSinkUntilTheyUnsubscribe) {
  auto context = PulseContext::shared();
  ASSERT_TRUE(context.hasValue()) << context.error().description;
  std::atomic<int> added{0};
  std::atomic<int> removed{0};
  auto id = (*context)->subscribe([&](PulseContext::Facility facility, PulseContext::Event event, std::uint32_t) {
    // A null sink brings its own monitor source, whose events must not be counted here.
    if (facility != PulseContext::Facility::sink) return;
    if (event == PulseContext::Event::added) ++added;
    if (event == PulseContext::Event::removed) ++removed;
  });

  // A callback that never ran and a load the server refused both leave PA_INVALID_INDEX here.
  std::uint32_t module = PA_INVALID_INDEX;
  struct Load {
    const PulseContext* owner;
    std::uint32_t* module;
  } load{context->get(), &module};
  {
    PulseContext::Locker locker(**context);
    (*context)->waitFor(pa_context_load_module((*context)->context(), "module-null-sink", "sink_name=ctxtest",
                                               [](pa_context*, uint32_t index, void* data) {
      auto* l = static_cast<Load*>(data);
      *l->module = index;
      l->owner->signal();
    }, &load));
  }
  ASSERT_NE(module, PA_INVALID_INDEX);
  // Events come on another thread, hence the atomics; the wait ends at the first one or after 200
  // x 10 ms = 2 s.
  for (int i = 0; i < 200 && added == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(added, 1);

  (*context)->unsubscribe(id);
  {
    PulseContext::Locker locker(**context);
    (*context)->waitFor(pa_context_unload_module((*context)->context(), module,
                                                 [](pa_context*, int, void* data) {
      static_cast<const PulseContext*>(data)->signal();
    }, const_cast<PulseContext*>(context->get())));
  }
  // The removal is dispatched after unsubscribing, so nobody hears it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(removed, 0);
  // Shows that the sink really went away, so the zero above is not due to a failed unload.
  EXPECT_FALSE((*context)->sinkByName("ctxtest").has_value());
}

}  // namespace
}  // namespace platform::audio::pulse
