/*
 * Builds the world a library store test runs in: a private base folder, an index opened in it, and
 * a store working on that index. SetUp makes the directories first, because the index file lives
 * below the base folder. Tests then fill recording folders through the static helpers, which write
 * to disk without adding a row to the index.
 */
#pragma once

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "library/index_store.h"
#include "library/library_store.h"
#include "library/model/recording_meta.h"
#include "library/model/storage_locations.h"
#include "library/recording_holds.h"
#include "library/tests/library_test_support.h"
#include "platform/clock/manual_clock.h"
#include "platform/media/audio_file_settings.h"
#include "platform/media/testing/media_test_support.h"

namespace ostrel::testing {

// A fresh base folder, an opened index and a store on it.
class LibraryStoreTest : public LibraryFolderTest {
 protected:
  void SetUp() override {
    ensureStorageDirectories();
    openStore();
  }

  // Can be called again in mid-test to reopen the index from the same path. The store goes before
  // the container, since it was built on the container's context.
  void openStore() {
    store.reset();
    container.reset();
    auto made = makeIndexModelContainer(appBaseDirectory() / recording_files::kIndexStore);
    ASSERT_TRUE(made.hasValue());
    container = std::move(made).value();
    store = std::make_unique<LibraryStore>(container->mainContext(), holds, clock);
  }

  // A valid recording identifier, distinct for n below 3600.
  static std::string folderID(int n) {
    char id[32];
    // For example, n = 75 gives minute 01 and second 15, so the result is "20250601-090115-TEST".
    std::snprintf(id, sizeof id, "20250601-09%02d%02d-TEST", n / 60, n % 60);
    return id;
  }

  static void writeTrack(const std::string& id, const char* name, double seconds, double rate = 8000) {
    const auto frames = static_cast<std::size_t>(std::llround(seconds * rate));
    platform::media::testing::Channels samples{std::vector<float>(frames, 0.25f)};
    std::filesystem::create_directories(recordingFolderURL(id));
    platform::media::testing::writeFile(recordingFileURL(id, name), platform::media::AudioFileSettings::alac(rate, 1, 16),
                                        samples);
  }

  // The change runs after the defaults are set, so a test can override any of them before the file
  // is written.
  static RecordingMeta writeMeta(const std::string& id, const std::function<void(RecordingMeta&)>& change = {}) {
    RecordingMeta meta;
    meta.id = id;
    meta.title = "定例 " + id;
    meta.createdAt = platform::Date::fromUnixSeconds(1748768400);
    meta.duration = 2;
    meta.status = "recorded";
    if (change) change(meta);
    std::filesystem::create_directories(recordingFolderURL(id));
    EXPECT_TRUE(writeRecordingMeta(meta).hasValue());
    return meta;
  }

  static bool has(const std::string& id, const char* name) { return std::filesystem::exists(recordingFileURL(id, name)); }

  platform::ManualClock clock{platform::Date::fromUnixSeconds(1750000000)};
  // A snapshot taken when the fixture is built; it does not move when a test advances the clock.
  platform::Date now = clock.date();
  std::unique_ptr<IndexModelContainer> container;
  RecordingHolds holds;
  std::unique_ptr<LibraryStore> store;
};

}  // namespace ostrel::testing
