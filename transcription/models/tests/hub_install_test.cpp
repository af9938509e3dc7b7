#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/core/standard_paths.h"
#include "platform/crypto/sha256.h"
#include "platform/fs/file_descriptor.h"
#include "platform/qt/qt_clock.h"
#include "platform/speech/asset_inventory.h"
#include "platform/speech/recognition_engine.h"
#include "platform/testing/qt/await_task.h"
#include "platform/testing/support/temporary_directory.h"
#include "platform/web/url_session.h"
#include "platform/settings/defaults_store.h"
#include "transcription/models/hub_environment.h"
#include "transcription/models/model_catalogue.h"
#include "transcription/models/speech_models.h"
#include "transcription/models/tests/model_stack.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using platform::speech::SpeechJob;

// The installed file's digest, read without following a link.
std::string digestOf(const fs::path& file) {
  const platform::fs::FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  const auto hashed = platform::crypto::sha256OfFile(fd.get());
  return hashed ? platform::crypto::hexText(hashed->digest) : std::string();
}

// Against the model hub these machines reach, as the environment names it (HF_ENDPOINT, the
// hub's cache that every run shares): the smallest Whisper set, chosen as a user chooses it.
class HubInstallTest : public ::testing::Test {
 protected:
  ~HubInstallTest() override {
  }

  // Installs the stored recordings' set into a fresh base folder with the hub as `hub` gives it.
  std::optional<platform::speech::InstalledModelSet> installInto(const fs::path& base, HubEnvironment hub) {
    platform::DefaultsStore defaults;
    defaults.setString(SpeechModels::setKey(SpeechJob::japaneseStored), "whisper-tiny");
    testing::ModelStack stack(ModelCatalogue::builtIn(), base / "models", std::move(hub), session, clock, defaults, {});
    auto provisioner = stack.provisioner();
    auto provisioned = platform::testing::awaitTask(provisioner->ensureAssets("ja-JP", true));
    EXPECT_TRUE(provisioned.hasValue()) << stack.speech.status(SpeechJob::japaneseStored).why;
    return stack.speech.inventory()->installedSet(SpeechJob::japaneseStored);
  }

  platform::QtClock clock;
  platform::web::UrlSession session{clock};
};

TEST_F(HubInstallTest, WhisperTinyComesByNameAtItsPinnedRevisionAndASecondInstallFetchesNothing) {
  const HubEnvironment shared = HubEnvironment::read(&std::getenv, platform::StandardPaths::cacheHome());
  ASSERT_FALSE(shared.offline) << "the hub test runs with the hub";
  const ModelSet& tiny = *ModelCatalogue::builtIn().set("whisper-tiny");

  // A cache of its own, so that the set's files are fetched from the hub by name at the pinned
  // revision; only the weights (151 MB) are lent from the cache every run shares, when it has
  // them on the same disk (a link out of the cache would not be read).
  platform::testing::TemporaryDirectory cache;
  HubEnvironment hub = shared;
  hub.cache = cache.path();
  const platform::speech::ModelFile& weights = tiny.files[3];
  ASSERT_EQ(weights.path, "model.safetensors");
  const fs::path lent = shared.cache / "models--openai--whisper-tiny" / "blobs" / weights.sha256;
  fs::create_directories(cache.path() / "models--openai--whisper-tiny" / "blobs");
  std::error_code notLent;
  fs::create_hard_link(lent, cache.path() / "models--openai--whisper-tiny" / "blobs" / weights.sha256, notLent);

  platform::testing::TemporaryDirectory first;
  const auto installed = installInto(first.path(), hub);
  ASSERT_TRUE(installed);
  EXPECT_EQ(installed->id, "whisper-tiny");
  EXPECT_EQ(installed->family, "whisper");
  EXPECT_EQ(installed->revision, *tiny.revision);
  for (const auto& file : tiny.files) {
    EXPECT_EQ(digestOf(installed->folder / file.path), file.sha256) << file.path;
  }

  // Everything is in the hub's cache now, kept as the hub's clients keep it: with the hub switched
  // off, a fresh base folder still gets the whole set.
  for (const auto& file : tiny.files) {
    EXPECT_TRUE(fs::exists(cache.path() / "models--openai--whisper-tiny" / "snapshots" / *tiny.revision / file.path))
        << file.path;
  }
  HubEnvironment offline = hub;
  offline.offline = true;
  platform::testing::TemporaryDirectory second;
  const auto again = installInto(second.path(), offline);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->revision, *tiny.revision);
  for (const auto& file : tiny.files) {
    EXPECT_EQ(digestOf(again->folder / file.path), file.sha256) << file.path;
  }
}

}  // namespace
}  // namespace ostrel
