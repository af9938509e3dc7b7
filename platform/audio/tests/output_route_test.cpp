/*
 * Checks that the output route follows the default sink of a live PulseAudio server and reports
 * unavailable when no server can be reached. The server must start with "vspk" as its default.
 */
#include "platform/audio/output_route.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/testing/support/temporary_directory.h"

namespace platform::audio {
namespace {

// Strips trailing newlines and spaces, so the printed module index can go straight into another
// command.
std::string run(const std::string& command) {
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    ::pclose(pipe);
  }
  while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
  return output;
}

TEST(PulseOutputRoute, TellsHeadphonesFromSpeakersByTheDefaultSink) {
  auto route = makePulseOutputRoute();
  EXPECT_EQ(route->current(), OutputRouteKind::speakers);  // the null sink "vspk"

  // The form factor property is what marks this null sink as headphones; "vspk" counts as
  // speakers.
  std::string module = run("pactl load-module module-null-sink sink_name=vhp "
                           "sink_properties=device.form_factor=headphone");
  ASSERT_FALSE(module.empty());
  ASSERT_EQ(std::system("pactl set-default-sink vhp"), 0);
  EXPECT_EQ(route->current(), OutputRouteKind::headphones);
  ASSERT_EQ(std::system("pactl set-default-sink vspk"), 0);
  std::system(("pactl unload-module " + module).c_str());
  EXPECT_EQ(route->current(), OutputRouteKind::speakers);
}

TEST(PulseOutputRoute, NoServerMeansUnavailable) {
  // Set before the route is made, so that it looks for the server at a socket path that does not
  // exist.
  testing::ScopedEnv server("PULSE_SERVER", "unix:/nonexistent/pulse/native");
  EXPECT_EQ(makePulseOutputRoute()->current(), OutputRouteKind::unavailable);
}

}  // namespace
}  // namespace platform::audio
