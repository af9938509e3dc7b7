/*
 * Runs the cache directory functions against a temporary home folder and then checks the wording
 * of both error types. Each directory test points HOME at its own folder, so the user's real cache
 * is not touched. HOME belongs to the whole process, which means these tests must not run at the
 * same time in several threads. The error tests need no files, since they only build values and
 * compare their descriptions.
 */
#include "vantrel/tts/shared/tts_cache_directory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "platform/testing/support/temporary_directory.h"
#include "vantrel/tts/shared/kokoro_error.h"
#include "vantrel/tts/shared/tts_error.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using platform::testing::ScopedEnv;
using platform::testing::TemporaryDirectory;

TEST(TtsCacheDirectory, CreatesTheCacheAndModelsFoldersInTheHomeFolder) {
  TemporaryDirectory home;
  // Declared after the temporary folder, so it is destroyed first, while the folder still exists.
  ScopedEnv env("HOME", home.path().c_str());

  // The models folder is asked for first, while nothing exists below the home folder, so this one
  // call has to create all three levels.
  auto models = TtsCacheDirectory::modelsDirectory();
  ASSERT_TRUE(models.hasValue()) << models.error().description();
  EXPECT_EQ(*models, home.path() / ".cache" / "vantrel" / "Models");
  EXPECT_TRUE(fs::is_directory(*models));

  auto root = TtsCacheDirectory::url();
  ASSERT_TRUE(root.hasValue());
  EXPECT_EQ(*root, home.path() / ".cache" / "vantrel");
}

// Existence is the only thing checked before the path is returned, so even a regular file counts
// as success.
TEST(TtsCacheDirectory, AnExistingFileIsReturnedAsItIs) {
  TemporaryDirectory home;
  ScopedEnv env("HOME", home.path().c_str());
  fs::create_directories(home.path() / ".cache");
  std::ofstream(home.path() / ".cache" / "vantrel") << "not a folder";

  auto root = TtsCacheDirectory::url();
  ASSERT_TRUE(root.hasValue());
  EXPECT_TRUE(fs::is_regular_file(*root));
}

// A regular file named .cache blocks the path: nothing can exist or be created below it, and the
// system's ENOTDIR has to reach the caller as the error code.
TEST(TtsCacheDirectory, AFolderThatCannotBeCreatedReportsTheFileSystemError) {
  TemporaryDirectory home;
  ScopedEnv env("HOME", home.path().c_str());
  std::ofstream(home.path() / ".cache") << "a file where the folder belongs";

  auto root = TtsCacheDirectory::url();
  ASSERT_FALSE(root.hasValue());
  EXPECT_EQ(root.error().code, ENOTDIR);
  // The Models folder lies below the same blocked path, so it fails too.
  EXPECT_FALSE(TtsCacheDirectory::modelsDirectory().hasValue());
}

TEST(TTSError, DescriptionsCarryTheirText) {
  EXPECT_EQ(TTSError::downloadFailed("x").errorDescription(), "Download failed: x");
  EXPECT_EQ(TTSError::corruptedModel("G2P").errorDescription(), "Model G2P is corrupted");
  EXPECT_EQ(TTSError::modelNotFound("G2P").errorDescription(), "Model G2P not found");
  EXPECT_EQ(TTSError::processingFailed("y").errorDescription(), "Processing failed: y");
}

TEST(KokoroError, DescriptionsBeginWithTheEngineName) {
  // Only the count is set, yet the text names a maximum of 510: that number does not come from the
  // cap field.
  KokoroError tooLong;
  tooLong.kind = KokoroError::Case::phonemeSequenceTooLong;
  tooLong.count = 600;
  EXPECT_EQ(tooLong.errorDescription(), "KokoroAne phoneme sequence has 600 characters (max 510).");
  EXPECT_EQ(KokoroError::inputProcessingFailed("(empty input)").errorDescription(),
            "KokoroAne input processing failed: (empty input)");
  // Here both numbers of the message come from the value, count for the frames and cap for the
  // limit.
  KokoroError frames;
  frames.kind = KokoroError::Case::acousticFramesExceedCap;
  frames.count = 2400;
  frames.cap = 2000;
  EXPECT_EQ(frames.errorDescription(), "KokoroAne PostAlbert produced T_a=2400 frames > MAX_FRAMES=2000. Chunk the input.");
  KokoroError vocab;
  vocab.kind = KokoroError::Case::vocabParseFailed;
  vocab.path = "/m/vocab.json";
  vocab.text = "bad";
  EXPECT_EQ(vocab.errorDescription(), "KokoroAne vocab.json at /m/vocab.json is malformed: bad");
}

}  // namespace
}  // namespace vantrel
