#pragma once

#include <filesystem>
#include <string>

#include "platform/ml/testing/tiny_model_builder.h"
#include "vantrel/asr/asr_models.h"
#include "vantrel/asr/tests/parakeet_test_models.h"

namespace ostrel::testing {

// Tiny TorchScript stand-ins of a Parakeet export under the recogniser's own file and feature
// names: every 80 ms encoder frame whose audio is louder than -30 dBFS gives `token`, every
// quiet one the blank, so that the tokens follow the energy bursts of the audio.
inline void writeBurstFollowingParakeet(const std::filesystem::path& folder, vantrel::AsrModelVersion version,
                                        int token, const std::string& tokenText) {
  using platform::ml::testing::TinyModelBuilder;
  using vantrel::AsrModels;
  using vantrel::ParakeetEncoderPrecision;
  namespace stand_ins = vantrel::testing;
  TinyModelBuilder builder("Preprocessor");
  builder.buffer("token", {1}, {float(token)});
  builder.define(R"(
def forward(self, audio_signal: Tensor, audio_length: Tensor) -> Dict[str, Tensor]:
    n = audio_signal.size(1)
    frames = (n + 1279) // 1280
    padded = torch.cat([audio_signal, torch.zeros(1, frames * 1280 - n)], dim=1).reshape(1, frames, 1280)
    loud = (torch.mean(padded * padded, dim=2) > 0.001).float()
    tokens = loud * self.token
    durations = torch.ones(1, frames)
    return {"mel": torch.stack([tokens, durations], dim=1), "mel_length": audio_length * 1}
)");
  builder.description(TinyModelBuilder::single(
      {stand_ins::flexibleLast("audio_signal", {1, 240000}),
       TinyModelBuilder::array("audio_length", {1}, platform::ml::MLMultiArrayDataType::int32)},
      {stand_ins::flexibleLast("mel", {1, 2, 188}),
       TinyModelBuilder::array("mel_length", {1}, platform::ml::MLMultiArrayDataType::int32)}));
  builder.save(folder / AsrModels::preprocessorFile(version));
  const std::int64_t hidden = vantrel::encoderHiddenSize(version);
  stand_ins::frameEncoder(folder / *AsrModels::encoderFile(version, ParakeetEncoderPrecision::int8), hidden);
  stand_ins::countingDecoder(folder / AsrModels::decoderFile(version), vantrel::blankId(version),
                             vantrel::decoderLayers(version));
  stand_ins::frameFollowingJoint(folder / AsrModels::jointFile(version), hidden, false, vantrel::blankId(version));
  stand_ins::writeText(folder / AsrModels::vocabularyFile(version),
                       "{\"" + std::to_string(token) + "\": \"\xE2\x96\x81" + tokenText + "\"}");
}

}  // namespace ostrel::testing
