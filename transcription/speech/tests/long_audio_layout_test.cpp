/*
 * Checks that a layout timing stored in a model folder is read back only under the conditions it
 * was taken in, and that unusable content reads as nothing. One fixed timing is the reference: the
 * first test writes it through LongAudioLayout and varies the key of the read, the second puts raw
 * text in the same file, so that the reader also meets what the writer would not produce.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/testing/support/temporary_directory.h"
#include "transcription/speech/long_audio_layout.h"

namespace ostrel {
namespace {

void writeLayoutFile(const std::filesystem::path& folder, const std::string& bytes) {
  // The temporary stream closes at the end of the statement, so the bytes are on file before a
  // read follows. Opening it truncates, so nothing of a longer earlier case is left behind.
  std::ofstream(folder / LongAudioLayout::kFile, std::ios::binary) << bytes;
}

// Both entries use all 8 cores. Two windows at once take 1.5 s, which is 1.5 / 2 = 0.75 s for
// each, less than the 0.9 s of one window on 8 threads, so the second entry is the one chosen()
// must give.
const LongAudioLayout kTimedLayout{"rev-1", 8, "Test CPU [avx2]", {{1, 8, 0.9, 0.9}, {2, 4, 1.5, 0.75}}};

TEST(LongAudioLayoutTest, ATimingReadsBackOnlyForItsRevisionCoresAndProcessor) {
  platform::testing::TemporaryDirectory folder;
  ASSERT_TRUE(kTimedLayout.write(folder.path()));
  EXPECT_EQ(LongAudioLayout::read(folder.path(), "rev-1", 8, "Test CPU [avx2]"), kTimedLayout);
  EXPECT_EQ(LongAudioLayout::read(folder.path(), "rev-1", 8, "Test CPU [avx2]")->chosen().chunksSideBySide, 2);
  // Each read changes one part of the key and leaves the other two matching, so each part has to
  // be compared by itself.
  EXPECT_FALSE(LongAudioLayout::read(folder.path(), "rev-2", 8, "Test CPU [avx2]"));
  EXPECT_FALSE(LongAudioLayout::read(folder.path(), "rev-1", 4, "Test CPU [avx2]"));
  EXPECT_FALSE(LongAudioLayout::read(folder.path(), "rev-1", 8, "Other CPU"));
}

TEST(LongAudioLayoutTest, AFileOfAnEarlierWriteReadsAndABrokenOneDoesNot) {
  // As the writer laid the keys out before they were listed once.
  const std::string earlier = R"({
  "revision": "rev-1",
  "cores": 8,
  "processor": "Test CPU [avx2]",
  "roundsTimed": 2,
  "timed": [
    {"chunksSideBySide": 1, "threadsEach": 8, "windowSeconds": 0.9, "secondsPerWindow": 0.9},
    {"chunksSideBySide": 2, "threadsEach": 4, "windowSeconds": 1.5, "secondsPerWindow": 0.75}
  ]
})";
  platform::testing::TemporaryDirectory folder;
  writeLayoutFile(folder.path(), earlier);
  EXPECT_EQ(LongAudioLayout::read(folder.path(), "rev-1", 8, "Test CPU [avx2]"), kTimedLayout);

  // Revision and processor match the read below in each row that parses, so a refusal does not
  // come from those.
  const struct {
    const char* name;
    const char* bytes;
  } broken[] = {
      {"no timing", R"({"revision":"rev-1","cores":8,"processor":"Test CPU [avx2]","roundsTimed":2,"timed":[]})"},
      {"no timed list", R"({"revision":"rev-1","cores":8,"processor":"Test CPU [avx2]","roundsTimed":2})"},
      {"timed another way", R"({"revision":"rev-1","cores":8,"processor":"Test CPU [avx2]","roundsTimed":1,"timed":[)"
                            R"({"chunksSideBySide":1,"threadsEach":8,"windowSeconds":1,"secondsPerWindow":1}]})"},
      {"rounds not told", R"({"revision":"rev-1","cores":8,"processor":"Test CPU [avx2]","timed":[)"
                          R"({"chunksSideBySide":1,"threadsEach":8,"windowSeconds":1,"secondsPerWindow":1}]})"},
      {"fractional cores",
       R"({"revision":"rev-1","cores":8.5,"processor":"Test CPU [avx2]","roundsTimed":2,"timed":[]})"},
      {"entry not an object",
       R"({"revision":"rev-1","cores":8,"processor":"Test CPU [avx2]","roundsTimed":2,"timed":[1]})"},
      {"no chunks", R"({"revision":"rev-1","cores":8,"processor":"Test CPU [avx2]","roundsTimed":2,"timed":[)"
                    R"({"chunksSideBySide":0,"threadsEach":8,"windowSeconds":1,"secondsPerWindow":1}]})"},
      {"free cost", R"({"revision":"rev-1","cores":8,"processor":"Test CPU [avx2]","roundsTimed":2,"timed":[)"
                    R"({"chunksSideBySide":1,"threadsEach":8,"windowSeconds":1,"secondsPerWindow":0}]})"},
      {"missing window", R"({"revision":"rev-1","cores":8,"processor":"Test CPU [avx2]","roundsTimed":2,"timed":[)"
                         R"({"chunksSideBySide":1,"threadsEach":8,"secondsPerWindow":1}]})"},
      {"not JSON", "{"},
  };
  for (const auto& c : broken) {
    writeLayoutFile(folder.path(), c.bytes);
    EXPECT_FALSE(LongAudioLayout::read(folder.path(), "rev-1", 8, "Test CPU [avx2]")) << c.name;
  }
}

}  // namespace
}  // namespace ostrel
