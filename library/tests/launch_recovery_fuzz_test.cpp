#include <gtest/gtest.h>

#include <filesystem>

#include "library/library_store.h"
#include "library/model/recording_meta.h"
#include "library/tests/library_store_test_support.h"
#include "platform/testing/support/fuzz_cases.h"

namespace ostrel {
namespace {

namespace stdfs = std::filesystem;

class LaunchRecoveryFuzz : public testing::LibraryStoreTest {};

// Whatever a recording's meta.json holds, the launch repair keeps the user's record: it reads
// it, or rewrites what it read, or keeps the bytes it could not read beside a fresh record.
TEST_F(LaunchRecoveryFuzz, NoRecordOfARecordingIsLostWhateverItsMetaJsonHolds) {
  const std::string track = folderID(0);
  writeTrack(track, "mic.m4a", 1);
  const std::string valid = *encodeRecordingMeta(writeMeta(track, [](RecordingMeta& m) {
    m.status = "recording";
    m.meetingNotes = "議事メモ";
    m.muteSpans = std::vector<MuteSpan>{{MuteSpan::Channel::mic, MuteKind::manual, 0.5, std::nullopt}};
  }));
  int n = 1;
  platform::testing::runFuzzCases("meta.json under the launch repair", {valid}, 100, 0x72707273,
                                  [&](const std::string& bytes) {
    const std::string id = folderID(n++);
    stdfs::create_directories(recordingFolderURL(id));
    stdfs::copy_file(recordingFileURL(track, "mic.m4a"), recordingFileURL(id, "mic.m4a"));
    writeText(recordingFileURL(id, "meta.json"), bytes);
    store->repair().recoverOnLaunch();

    const std::string now = readText(recordingFileURL(id, "meta.json"));
    const bool decoded = decodeRecordingMetaOfFolder(bytes, id).has_value();
    const bool kept = now == bytes || readText(recordingFileURL(id, "meta.json.unreadable")) == bytes;
    EXPECT_TRUE(decoded || kept) << bytes.substr(0, 300);
    EXPECT_TRUE(decodeRecordingMetaOfFolder(now, id)) << "the folder has a record again";
    EXPECT_TRUE(store->index().recording(id));
    stdfs::remove_all(recordingFolderURL(id));
  });
}

}  // namespace
}  // namespace ostrel
