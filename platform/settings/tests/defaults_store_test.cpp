/*
 * Covers the store's layering and signals, its type conversions, its deferred writes and its
 * handling of a corrupt file. The first two tests use a store without a file, so they touch no
 * disk; the others work in temporary directories.
 */
#include "platform/settings/defaults_store.h"

#include <gtest/gtest.h>

#include <limits>

#include "platform/fs/atomic_file.h"
#include "platform/testing/qt/run_until_idle.h"
#include "platform/testing/support/temporary_directory.h"

namespace platform {
namespace {

TEST(DefaultsStore, PersistentValuesShadowRegisteredOnesAndNotifyOnEffectiveChange) {
  DefaultsStore store;
  QStringList changes;
  QObject::connect(&store, &DefaultsStore::changed, [&](const QString& key) { changes << key; });
  store.registerDefaults({{"autoStopWhenAway", true}, {"com.ostrel.summaryStyle", "general"}});
  EXPECT_TRUE(store.boolForKey("autoStopWhenAway"));
  EXPECT_EQ(store.stringForKey("com.ostrel.summaryStyle"), "general");
  // Registration itself signalled both keys, as they went from absent to a value.
  changes.clear();

  // The value still enters the persistent layer, over the equal default.
  store.setBool("autoStopWhenAway", true);  // same effective value: no signal
  EXPECT_TRUE(changes.isEmpty());
  store.setBool("autoStopWhenAway", false);
  EXPECT_FALSE(store.boolForKey("autoStopWhenAway"));
  store.removeObject("autoStopWhenAway");
  EXPECT_TRUE(store.boolForKey("autoStopWhenAway"));
  // One signal is for the change to false, the other for the removal, which brings back the
  // registered true.
  EXPECT_EQ(changes, (QStringList{"autoStopWhenAway", "autoStopWhenAway"}));
}

TEST(DefaultsStore, TypedReadsConvertLikeThePlatform) {
  DefaultsStore store;
  store.setInteger("n", 1);
  store.setDouble("d", 2.75);
  store.setString("s", "42");
  store.set("zero", 0);
  EXPECT_TRUE(store.boolForKey("n"));
  EXPECT_FALSE(store.boolForKey("zero"));
  EXPECT_FALSE(store.boolForKey("missing"));
  // The conversion drops the fraction: 2.75 becomes 2.
  EXPECT_EQ(store.integerForKey("d"), 2);
  EXPECT_EQ(store.integerForKey("s"), 42);
  // A stored number beyond the integers saturates.
  store.setDouble("huge", 1e300);
  store.setDouble("tiny", -1e300);
  EXPECT_EQ(store.integerForKey("huge"), std::numeric_limits<long long>::max());
  EXPECT_EQ(store.integerForKey("tiny"), std::numeric_limits<long long>::min());
  EXPECT_DOUBLE_EQ(store.doubleForKey("n"), 1.0);
  EXPECT_EQ(store.stringForKey("n"), "1");
  EXPECT_FALSE(store.stringForKey("missing"));
  EXPECT_FALSE(store.arrayForKey("s"));
}

TEST(DefaultsStore, WritesAreCoalescedAtomicAndTyped) {
  testing::TemporaryDirectory dir;
  auto file = dir.path() / "OstrelRecorder" / "defaults.json";
  // The half second checks that fractions survive the trip through the file.
  Date when = Date::fromUnixSeconds(1748770200.5);
  {
    DefaultsStore store(file);
    store.setBool("showRecordingHUD", false);
    store.setDate("lastUpdateReminder", when);
    store.set("list", json::Json::array({"a", "b"}));
    EXPECT_FALSE(std::filesystem::exists(file));  // not before the loop turns
    // Runs the queued write while the store is alive, so the file comes from the event loop and
    // not from the destructor.
    ASSERT_TRUE(testing::runUntilIdle());
    ASSERT_TRUE(std::filesystem::exists(file));
  }
  DefaultsStore reopened(file);
  EXPECT_FALSE(reopened.boolForKey("showRecordingHUD"));
  // An absent key also reads as false, so only this check proves that the false was saved.
  EXPECT_TRUE(reopened.hasPersistentValue("showRecordingHUD"));
  ASSERT_TRUE(reopened.dateForKey("lastUpdateReminder"));
  EXPECT_EQ(*reopened.dateForKey("lastUpdateReminder"), when);
  // On disk the date is an object with the single key "$date", which must not pass for a
  // dictionary.
  EXPECT_FALSE(reopened.dictionaryForKey("lastUpdateReminder"));
  EXPECT_EQ(reopened.arrayForKey("list")->size(), 2u);
}

TEST(DefaultsStore, AnUnreadableFileIsKeptAsideNotOverwritten) {
  testing::TemporaryDirectory dir;
  auto file = dir.path() / "defaults.json";
  ASSERT_TRUE(fs::AtomicFile::write(file, "{ not json"));
  DefaultsStore store(file);
  EXPECT_FALSE(store.hasPersistentValue("anything"));
  // Forces a new defaults.json to be written, which must leave the copy set aside untouched.
  store.setBool("x", true);
  EXPECT_TRUE(store.synchronize());
  EXPECT_EQ(*fs::AtomicFile::read(dir.path() / "defaults.json.unreadable"), "{ not json");
}

}  // namespace
}  // namespace platform
