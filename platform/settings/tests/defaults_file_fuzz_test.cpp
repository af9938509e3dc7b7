/*
 * Runs each byte string from the fuzz runner through a full cycle: write it as the settings file,
 * open a store on it, read every key as every type, change a value, save and parse the result.
 * Input that is not a JSON object must also turn up unchanged in the file set aside.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/fs/atomic_file.h"
#include "platform/json/json_reading.h"
#include "platform/settings/defaults_store.h"
#include "platform/testing/qt/run_until_idle.h"
#include "platform/testing/support/fuzz_cases.h"
#include "platform/testing/support/temporary_directory.h"

namespace platform {
namespace {

// Whatever the settings file holds, the store reads it or keeps it aside, answers every
// typed read, and what it writes back reads again.
TEST(DefaultsFileFuzz, ASettingsFileOfAnyBytesIsReadOrKeptAsideAndTheStoreWritesAReadableOne) {
  testing::TemporaryDirectory dir;
  const auto file = dir.path() / "defaults.json";
  // Holds a value for each typed read, plus nesting and a null; "missing" is deliberately absent
  // from it.
  const std::string sample =
      R"({"autoStopWhenAway":true,"com.ostrel.summaryStyle":"general","captionPort":47615,"ratio":0.75,)"
      R"("lastUpdateReminder":{"$date":770464800.5},"list":["a","b"],"nested":{"k":[1,{"x":null}]}})";
  const char* keys[] = {"autoStopWhenAway", "com.ostrel.summaryStyle", "captionPort", "ratio", "lastUpdateReminder",
                        "list", "nested", "missing"};
  platform::testing::runFuzzCases("settings file", {sample}, 300, 0x64666c74, [&](const std::string& bytes) {
    // Removes what an earlier case set aside, so the comparison below sees this case's bytes.
    std::filesystem::remove(file.string() + ".unreadable");
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    // Valid JSON such as [1] counts as unreadable too, because the store accepts only an object at
    // the top.
    const bool readable = json::parseDocument(bytes).hasValue() && json::parseDocument(bytes)->is_object();
    {
      DefaultsStore store(file);
      for (const char* key : keys) {
        (void)store.boolForKey(key);
        (void)store.integerForKey(key);
        (void)store.doubleForKey(key);
        (void)store.stringForKey(key);
        (void)store.dateForKey(key);
        (void)store.arrayForKey(key);
        (void)store.dictionaryForKey(key);
      }
      // Gives synchronize() something to save. After an unreadable file was moved aside, an
      // unchanged store would write nothing and leave no file to read back.
      store.setBool("touched", true);
      ASSERT_TRUE(store.synchronize());
    }
    if (!readable) {
      std::ifstream aside(file.string() + ".unreadable", std::ios::binary);
      EXPECT_EQ(std::string((std::istreambuf_iterator<char>(aside)), {}), bytes) << "the file it could not read is kept";
    }
    auto written = fs::AtomicFile::read(file);
    ASSERT_TRUE(written);
    auto again = json::parseDocument(*written);
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)["touched"], true);
  });
}

}  // namespace
}  // namespace platform
