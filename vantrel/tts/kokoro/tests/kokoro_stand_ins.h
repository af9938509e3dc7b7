/*
 * Writes a small but runnable Kokoro model set to disk, so tests can go through download, load and
 * synthesis without real weights. Each stage gets its own scope and builder: a script, a
 * description of its inputs and outputs, then a save under the bundle name. Token ids travel
 * through the first two models, become durations, and the repeated frames then fix the length of
 * every later output. The options alter durations, tensor layout or an output name, so a test can
 * provoke one behaviour at a time.
 */
#pragma once

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/ml/testing/tiny_model_builder.h"
#include "vantrel/tts/shared/testing/test_files.h"

// Tiny TorchScript models with the feature contracts of the seven Kokoro stages.
//
// The vocabulary maps "a".."h" to ids 1..8, "," and "." to 9 and 10, " " to 11 and "ə" to 12.
// PostAlbert reads each token's id back from "bert_dur" and predicts durations[id] / speed,
// so a wrong layout of "bert_dur" shows as wrong frames. The tail gives 600 samples of a
// 0.5-amplitude sine per acoustic frame.
namespace vantrel::testing {

using platform::ml::MLMultiArrayDataType;
using platform::ml::testing::TinyModelBuilder;

// Product of two scripts below: the vocoder gives 10 values per frame and the tail 60 samples per
// value. Changing either factor means changing this constant.
inline constexpr int kSamplesPerFrame = 600;

// The durations vector is indexed by token id, so it needs an entry for each id a test passes in;
// the default 16 cover ids 0 to 15.
struct KokoroStandInOptions {
  // Durations by token id (id 0 frames the sequence).
  std::vector<float> durations = std::vector<float>(16, 1.0f);
  // "bert_dur" returned as a transposed (strided) view, or in float16.
  bool stridedBertDur = false;
  // Wins over stridedBertDur: with both set, the float16 script replaces the strided one, so that
  // pair does not test a third layout.
  bool halfBertDur = false;
  // Name of the tail's output.
  std::string tailOutput = "audio";
};

// Fills 510 rows of 256 floats, 522240 bytes in all. Every row holds the same ramp, from base up
// to base + 255/1024, so the row picked for a given phoneme count does not affect the values.
inline std::string voicePackBytes(float base) {
  std::vector<float> values(510 * 256);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = base + static_cast<float>(i % 256) / 1024.0f;
  std::string bytes(values.size() * 4, '\0');
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

// "ab" has two characters and "z" has a string for its value; both are there to be skipped by
// KokoroVocab::load.
inline std::string vocabJson() {
  nlohmann::json vocab = {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"e", 5}, {"f", 6}, {"g", 7}, {"h", 8},
                          {",", 9}, {".", 10}, {" ", 11}, {"\u0259", 12}, {"ab", 13}, {"z", "26"}};
  return vocab.dump();
}

// Writes the seven bundles, "vocab.json" and the voice packs into `folder`.
inline void writeKokoroStandIns(const std::filesystem::path& folder, const KokoroStandInOptions& options = {},
                                const std::vector<std::string>& voicePacks = {"af_heart.bin"}) {
  auto f16 = MLMultiArrayDataType::float16;
  auto i32 = MLMultiArrayDataType::int32;
  {
    TinyModelBuilder b;
    // Both variants return the same values in shape {1, T, 4}. The strided one builds {1, 4, T}
    // and transposes without copying, so neighbouring elements in memory belong to different
    // tokens.
    std::string body = options.stridedBertDur
                           ? "    x = input_ids.float().unsqueeze(1).repeat(1, 4, 1)\n    return x.transpose(1, 2)\n"
                           : "    return input_ids.float().unsqueeze(2).repeat(1, 1, 4)\n";
    if (options.halfBertDur) body = "    return input_ids.float().unsqueeze(2).repeat(1, 1, 4).half()\n";
    b.define("def forward(self, input_ids: Tensor, attention_mask: Tensor) -> Tensor:\n" + body);
    // The declared output type has to follow the script's, hence the same halfBertDur choice here.
    b.description(TinyModelBuilder::single(
        {TinyModelBuilder::array("input_ids", {1, -1}, i32), TinyModelBuilder::array("attention_mask", {1, -1}, i32)},
        {TinyModelBuilder::array("bert_dur", {1, -1, 4}, options.halfBertDur ? f16 : MLMultiArrayDataType::float32)}));
    b.save(folder / "KokoroAlbert.mlmodelc");
  }
  {
    TinyModelBuilder b;
    b.buffer("table", {static_cast<int64_t>(options.durations.size())}, options.durations);
    // The duration of a token is its table entry divided by speed: an entry of 1.0 at speed 2
    // gives 0.5, which whole-frame rounding lifts back to 1. Style, ids and mask are accepted but
    // do not affect the result.
    b.define(R"(
def forward(self, bert_dur: Tensor, input_ids: Tensor, style_s: Tensor, speed: Tensor, attention_mask: Tensor) -> Dict[str, Tensor]:
    ids = bert_dur.float()[0, :, 0].long()
    duration = self.table[ids].unsqueeze(0) / speed.float()[0]
    d = bert_dur.float() * 0.5
    t_en = bert_dur.float().transpose(1, 2).contiguous()
    return {"duration": duration, "d": d, "t_en": t_en}
)");
    // bert_dur is declared float16 while Albert gives float32 by default, so the caller has to
    // convert between these two stages.
    b.description(TinyModelBuilder::single(
        {TinyModelBuilder::array("bert_dur", {1, -1, 4}, f16), TinyModelBuilder::array("input_ids", {1, -1}, i32),
         TinyModelBuilder::array("style_s", {1, 128}, f16), TinyModelBuilder::array("speed", {1}, f16),
         TinyModelBuilder::array("attention_mask", {1, -1}, i32)},
        {TinyModelBuilder::array("duration", {1, -1}), TinyModelBuilder::array("d", {1, -1, 4}),
         TinyModelBuilder::array("t_en", {1, 4, -1})}));
    b.save(folder / "KokoroPostAlbert.mlmodelc");
  }
  {
    TinyModelBuilder b;
    // Repeats each token's column by its frame count: pred_dur {1, 2, 1} turns three tokens into
    // four frames. "en" and "asr" therefore share one length, the acoustic frame count.
    b.define(R"(
def forward(self, pred_dur: Tensor, d: Tensor, t_en: Tensor) -> Dict[str, Tensor]:
    repeats = pred_dur[0].long()
    en = torch.repeat_interleave(t_en.float(), repeats, dim=2)
    return {"en": en, "asr": en * 2.0}
)");
    b.description(TinyModelBuilder::single(
        {TinyModelBuilder::array("pred_dur", {1, -1}, i32), TinyModelBuilder::array("d", {1, -1, 4}, f16),
         TinyModelBuilder::array("t_en", {1, 4, -1}, f16)},
        {TinyModelBuilder::array("en", {1, 4, -1}), TinyModelBuilder::array("asr", {1, 4, -1})}));
    b.save(folder / "KokoroAlignment.mlmodelc");
  }
  {
    TinyModelBuilder b;
    // Gives two F0 values per frame. Multiplying by zero and adding 100 keeps the length but makes
    // the curve constant, with N constant at 1.
    b.define(R"(
def forward(self, en: Tensor, style_s: Tensor) -> Dict[str, Tensor]:
    f0 = torch.repeat_interleave(en.float()[:, 0, :], 2, dim=1) * 0.0 + 100.0
    return {"F0": f0, "N": f0 * 0.01}
)");
    b.description(TinyModelBuilder::single(
        {TinyModelBuilder::array("en", {1, 4, -1}, f16), TinyModelBuilder::array("style_s", {1, 128}, f16)},
        {TinyModelBuilder::array("F0", {1, -1}), TinyModelBuilder::array("N", {1, -1})}));
    b.save(folder / "KokoroProsody.mlmodelc");
  }
  {
    TinyModelBuilder b;
    // With F0 at 100, x_source_0 is 0.1 throughout and x_source_1 is 0.2.
    b.define(R"(
def forward(self, F0_curve: Tensor, style_timbre: Tensor) -> Dict[str, Tensor]:
    s = (F0_curve * 0.001).unsqueeze(1)
    return {"x_source_0": s, "x_source_1": s * 2.0}
)");
    b.description(TinyModelBuilder::single(
        {TinyModelBuilder::array("F0_curve", {1, -1}), TinyModelBuilder::array("style_timbre", {1, 128})},
        {TinyModelBuilder::array("x_source_0", {1, 1, -1}), TinyModelBuilder::array("x_source_1", {1, 1, -1})}));
    b.save(folder / "KokoroNoise_v2.mlmodelc");
  }
  {
    TinyModelBuilder b;
    // Length comes from "asr", ten values per frame. The style term is multiplied by zero, so the
    // output holds the first x_source_0 value whatever the voice.
    b.define(R"(
def forward(self, asr: Tensor, F0_curve: Tensor, N_pred: Tensor, x_source_0: Tensor, x_source_1: Tensor, style_timbre: Tensor) -> Tensor:
    frames = asr.size(2)
    return torch.ones(1, frames * 10) * style_timbre.float()[0, 0] * 0.0 + x_source_0.float()[0, 0, 0]
)");
    b.description(TinyModelBuilder::single(
        {TinyModelBuilder::array("asr", {1, 4, -1}, f16), TinyModelBuilder::array("F0_curve", {1, -1}, f16),
         TinyModelBuilder::array("N_pred", {1, -1}, f16), TinyModelBuilder::array("x_source_0", {1, 1, -1}, f16),
         TinyModelBuilder::array("x_source_1", {1, 1, -1}, f16), TinyModelBuilder::array("style_timbre", {1, 128}, f16)},
        {TinyModelBuilder::array("x_pre", {1, -1})}));
    b.save(folder / "KokoroVocoder.mlmodelc");
  }
  {
    TinyModelBuilder b;
    // Uses just the length of x_pre, so the peak of 0.5 is the same for any input; the tests rely
    // on that to tell normalised audio from raw.
    b.define(R"(
def forward(self, x_pre: Tensor) -> Tensor:
    n = x_pre.size(1) * 60
    return (torch.sin(torch.arange(n).float() * 0.05) * 0.5).unsqueeze(0)
)");
    // A name other than "audio" breaks the tail's contract on purpose.
    b.description(TinyModelBuilder::single({TinyModelBuilder::array("x_pre", {1, -1})},
                                           {TinyModelBuilder::array(options.tailOutput, {1, -1})}));
    b.save(folder / "KokoroTail.mlmodelc");
  }
  writeFile(folder / "vocab.json", vocabJson());
  // An entry may carry a subfolder, such as "voices/jf_alpha.bin", for variants that keep their
  // packs there.
  for (const auto& pack : voicePacks) writeFile(folder / pack, voicePackBytes(0.1f));
}

}  // namespace vantrel::testing
