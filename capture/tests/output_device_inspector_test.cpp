/*
 * Checks how the kind of output route decides whether there is an echo path, and what is logged on
 * the way. A fixed route takes the place of the real one and a scoped sink collects the records;
 * the answer then goes through echoCancellationEnabled.
 */
#include "capture/output_device_inspector.h"

#include <gtest/gtest.h>

#include "capture/echo_cancellation_mode.h"
#include "platform/log/log_sinks.h"

namespace ostrel {
namespace {

class FixedRoute : public platform::audio::OutputRoute {
 public:
  explicit FixedRoute(platform::audio::OutputRouteKind kind) : kind_(kind) {}
  platform::audio::OutputRouteKind current() override { return kind_; }

 private:
  platform::audio::OutputRouteKind kind_;
};

TEST(OutputDeviceInspector, OnlyHeadphonesHaveNoEchoPath) {
  using Kind = platform::audio::OutputRouteKind;
  struct Case {
    Kind kind;
    bool echoPath;
    // Null where nothing may be logged.
    const char* line;
  };
  for (const Case& c : {Case{Kind::unavailable, true, "default output device unavailable; assuming echo path (AEC on)"},
                        Case{Kind::headphones, false, "output is headphones; no echo path (AEC off)"},
                        Case{Kind::speakers, true, nullptr}}) {
    auto capture = std::make_shared<platform::log::CaptureSink>();
    platform::log::ScopedSink scoped(capture);
    FixedRoute route(c.kind);
    EXPECT_EQ(OutputDeviceInspector::hasEchoPath(route), c.echoPath);
    // Taken before the inspector is asked again below, since those calls may log records of their
    // own. The sink is new for each case, so the count belongs to this case alone.
    auto records = capture->records();
    if (c.line == nullptr) {
      EXPECT_TRUE(records.empty());
    } else {
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].message, c.line);
      EXPECT_EQ(records[0].category, "OutputDeviceInspector");
      EXPECT_EQ(records[0].level, platform::log::Level::info);
    }
    // With "auto" the route decides; "on" and "off" override it.
    EXPECT_EQ(echoCancellationEnabled("auto", OutputDeviceInspector::hasEchoPath(route)), c.echoPath);
    EXPECT_TRUE(echoCancellationEnabled("on", OutputDeviceInspector::hasEchoPath(route)));
  }
}

}  // namespace
}  // namespace ostrel
