// What the user reads when an installed Whisper set cannot be used: the cause in Japanese, as
// the card shows it after 「使えません」, and the English account in the log.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/log/log_sinks.h"
#include "platform/testing/support/temporary_directory.h"
#include "transcription/speech/whisper_engine.h"
#include "vantrel/asr/whisper/tests/whisper_test_support.h"

namespace ostrel {
namespace {

using vantrel::testing::TinyWhisperSet;

// Each case spoils one thing about a tiny Whisper set written to its own folder, then tries to
// make an engine from it. No engine may come back, and the reason must equal the expected Japanese
// text to the character. A capturing log sink stays in place throughout, so the English account of
// the first case can be looked for at the end.
TEST(WhisperLoadReason, ASetThatCannotLoadSaysWhyInJapaneseAndLogsTheEnglish) {
  platform::testing::TemporaryDirectory dir;
  auto sink = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped(sink);
  struct Case {
    const char* what;
    std::function<void(TinyWhisperSet&)> change;
    // `change` edits the set in memory, `afterwards` the folder on disk, for damage such as a
    // missing file. The last case has neither: only its language is refused.
    std::function<void(const std::filesystem::path&)> afterwards;
    std::string language;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"a vocabulary of 999,999,999", [](auto& s) { s.config["vocab_size"] = 999999999; }, {}, "ja",
       "config.json の vocab_size（999999999）が範囲（1〜1048576）の外です"},
      {"an FFT of 200,000,000", [](auto& s) { s.preprocessor["n_fft"] = 200000000; }, {}, "ja",
       "preprocessor_config.json の n_fft（200000000）が範囲（2〜4096）の外です"},
      {"a vocabulary the embedding does not have", [](auto& s) { s.config["vocab_size"] = 60; }, {}, "ja",
       "config.json の vocab_size（60）が埋め込みの行数（64）と合いません"},
      {"windows of another length", [](auto& s) { s.preprocessor["chunk_length"] = 10; }, {}, "ja",
       "preprocessor_config.json の chunk_length（10）がモデルと合いません"},
      {"a tensor of another shape",
       [](auto& s) {
         auto& tensor = s.tensor("model.encoder.embed_positions.weight");
         tensor.shape = {1499, 64};
         // The bytes shrink with the shape, 1499 × 64 floats of 4 bytes making 383,744, so the
         // shape is the only thing wrong.
         tensor.bytes.resize(1499 * 64 * 4);
       },
       {}, "ja",
       "model.safetensors のテンソル model.encoder.embed_positions.weight の形 [1499, 64] が config.json の "
       "[1500, 64] と合いません"},
      {"a tensor the model has no place for",
       [](auto& s) { s.tensors.push_back({"proj_out.bias", "F32", {64}, std::string(256, '\0')}); }, {}, "ja",
       "model.safetensors にこのエンジンが使わないテンソル proj_out.bias があります"},
      {"a weights header past the file",
       {},
       [](const std::filesystem::path& folder) {
         // Opened for reading too, since writing alone would truncate the file.
         std::fstream file(folder / "model.safetensors", std::ios::in | std::ios::out | std::ios::binary);
         // A safetensors file begins with its header's length in 8 little-endian bytes: here
         // 0x7FFFFFFF, or 2,147,483,647. The count is explicit because the text holds zero bytes.
         file.write("\xff\xff\xff\x7f\0\0\0\0", 8);
       },
       "ja", "model.safetensors のヘッダーの長さがファイルと合いません"},
      {"no vocabulary", {}, [](const std::filesystem::path& folder) { std::filesystem::remove(folder / "vocab.json"); },
       "ja", "vocab.json を読めません"},
      {"a language the set does not have", {}, {}, "en", "このモデルは言語 en に対応していません"},
  };
  int index = 0;
  for (const auto& c : cases) {
    // Folders are numbered in the order of the cases; the log check below names folder 0, so the
    // vocabulary case must stay first.
    const auto folder = dir.path() / std::to_string(index++);
    TinyWhisperSet::writeChanged(folder, c.change, c.afterwards);
    // Fresh for each case, so that an earlier reason cannot pass for this one.
    std::string why;
    EXPECT_EQ(makeWhisperEngine(loadWhisperSet(folder, why), c.language, nullptr, why), nullptr) << c.what;
    EXPECT_EQ(why, c.why) << c.what;
  }
  // The log has the English, with the file's path.
  EXPECT_TRUE(sink->contains("The Whisper set does not load: " + (dir.path() / "0" / "config.json").string() +
                             ": vocab_size is 999999999, outside 1 to 1048576"));
}

}  // namespace
}  // namespace ostrel
