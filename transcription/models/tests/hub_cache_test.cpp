#include "transcription/models/hub_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>

#include <gtest/gtest.h>

#include "platform/testing/support/temporary_directory.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A pipe in the place of a ref or a blob is refused at once: opening it to read would wait for a
// writer and hold the install's thread.
TEST(HubCache, APipeInAFilesPlaceIsRefusedWithoutWaiting) {
  platform::testing::TemporaryDirectory dir;
  const std::string repository = "openai/whisper-tiny";
  const std::string revision(40, 'a');
  const std::string blob(64, 'b');
  const fs::path folder = dir.path() / HubCache::folderName(repository);
  fs::create_directories(folder / "refs");
  fs::create_directories(folder / "blobs");
  fs::create_directories(folder / "snapshots" / revision);
  fs::create_symlink("../../blobs/" + blob, folder / "snapshots" / revision / "config.json");
  const HubCache cache(dir.path());
  struct Case {
    const char* what;
    fs::path pipe;
    std::function<bool()> found;
  };
  const std::vector<Case> cases{
      {"refs/main", folder / "refs" / "main", [&] { return cache.revisionOf(repository).has_value(); }},
      {"a snapshot's blob", folder / "blobs" / blob,
       [&] { return cache.find(repository, revision, {"config.json", 0, {}, {}}).has_value(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(::mkfifo(c.pipe.c_str(), 0600), 0);
    auto reading = std::async(std::launch::async, c.found);
    if (reading.wait_for(5s) != std::future_status::ready) {
      // Let the blocked open go, so that the test ends.
      const int writer = ::open(c.pipe.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
      ADD_FAILURE() << "the read waited on the pipe";
    }
    EXPECT_FALSE(reading.get());
  }
}

}  // namespace
}  // namespace ostrel
