#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ml/testing/tiny_model_builder.h"

// Tiny TorchScript models with the feature contracts of the two grapheme-to-phoneme model
// pairs, written into a models folder by the tests.
namespace vantrel::testing {

using platform::ml::MLMultiArrayDataType;
using platform::ml::testing::TinyModelBuilder;

inline constexpr int64_t kEnglishVocabulary = 128;
inline constexpr int64_t kByteVocabulary = 300;
// The English echo decoder answers this id when its inputs break the contract.
inline constexpr int kContractBroken = 99;
// The English echo decoder predicts input id + this.
inline constexpr int kEchoOffset = 20;

// "input_ids" [1, L] -> "encoder_hidden_states" [1, L, 1]: the ids as floats.
inline void englishEncoder(const std::filesystem::path& folder) {
  TinyModelBuilder builder;
  builder.define(R"(
def forward(self, input_ids: Tensor) -> Tensor:
    return input_ids.float().unsqueeze(2)
)");
  builder.description(TinyModelBuilder::single(
      {TinyModelBuilder::array("input_ids", {1, -1}, MLMultiArrayDataType::int32)},
      {TinyModelBuilder::array("encoder_hidden_states", {1, -1, 1})}));
  builder.save(folder);
}

inline platform::ml::ModelDescription englishDecoderContract() {
  return TinyModelBuilder::single(
      {TinyModelBuilder::array("decoder_input_ids", {1, -1}, MLMultiArrayDataType::int32),
       TinyModelBuilder::array("encoder_hidden_states", {1, -1, 1}),
       TinyModelBuilder::array("position_ids", {1, -1}, MLMultiArrayDataType::int32),
       TinyModelBuilder::array("causal_mask", {1, -1, -1})},
      {TinyModelBuilder::array("logits", {1, -1, kEnglishVocabulary})});
}

// Row j predicts input id j plus kEchoOffset, then the end id 2 past the input, so every
// input id shows in the output; kContractBroken when the ids so far, the positions
// (2, 3, ...) or the causal mask are not what the contract says.
inline void englishEchoDecoder(const std::filesystem::path& folder) {
  TinyModelBuilder builder;
  builder.define(R"(
def forward(self, decoder_input_ids: Tensor, encoder_hidden_states: Tensor, position_ids: Tensor, causal_mask: Tensor) -> Tensor:
    n = decoder_input_ids.size(1)
    length = encoder_hidden_states.size(1)
    ids = encoder_hidden_states[0, :, 0].int()
    logits = torch.zeros(1, n, 128)
    for j in range(n):
        if j < length:
            logits[0, j, int(ids[j].item()) + 20] = 1.0
        else:
            logits[0, j, 2] = 1.0
    positions = torch.arange(2, n + 2).int().unsqueeze(0)
    mask = torch.triu(torch.full([n, n], -10000.0), 1).unsqueeze(0)
    expected = torch.cat([ids[0:1], ids[0:n - 1] + 20]) if n <= length + 1 else decoder_input_ids[0]
    if not (torch.equal(position_ids, positions) and torch.equal(causal_mask, mask) and torch.equal(decoder_input_ids[0], expected)):
        logits = torch.zeros(1, n, 128)
        logits[0, n - 1, 99] = 1.0
    return logits
)");
  builder.description(englishDecoderContract());
  builder.save(folder);
}

// Predicts script[step] at each step (the last entry once the script runs out).
inline void englishScriptedDecoder(const std::filesystem::path& folder, const std::vector<float>& script) {
  TinyModelBuilder builder;
  builder.buffer("script", {static_cast<int64_t>(script.size())}, script);
  builder.define(R"(
def forward(self, decoder_input_ids: Tensor, encoder_hidden_states: Tensor, position_ids: Tensor, causal_mask: Tensor) -> Tensor:
    n = decoder_input_ids.size(1)
    logits = torch.zeros(1, n, 128)
    step = min(n - 1, self.script.size(0) - 1)
    logits[0, n - 1, int(self.script[step].item())] = 1.0
    return logits
)");
  builder.description(englishDecoderContract());
  builder.save(folder);
}

// Logits of one row whatever the number of decoder ids: a model breaking its contract.
inline void englishOneRowDecoder(const std::filesystem::path& folder) {
  TinyModelBuilder builder;
  builder.define(R"(
def forward(self, decoder_input_ids: Tensor, encoder_hidden_states: Tensor, position_ids: Tensor, causal_mask: Tensor) -> Tensor:
    logits = torch.zeros(1, 1, 128)
    logits[0, 0, 10] = 1.0
    return logits
)");
  builder.description(englishDecoderContract());
  builder.save(folder);
}

// "input_ids" and "attention_mask" [1, L] -> "last_hidden_state" [1, L, 1]: the ids as
// floats, or zeros when the mask is not all ones.
inline void byteEncoder(const std::filesystem::path& folder) {
  TinyModelBuilder builder;
  builder.define(R"(
def forward(self, input_ids: Tensor, attention_mask: Tensor) -> Tensor:
    ok = torch.equal(attention_mask, torch.ones_like(attention_mask))
    return input_ids.float().unsqueeze(2) * (1.0 if ok else 0.0)
)");
  builder.description(TinyModelBuilder::single(
      {TinyModelBuilder::array("input_ids", {1, -1}, MLMultiArrayDataType::int32),
       TinyModelBuilder::array("attention_mask", {1, -1}, MLMultiArrayDataType::int32)},
      {TinyModelBuilder::array("last_hidden_state", {1, -1, 1})}));
  builder.save(folder);
}

inline platform::ml::ModelDescription byteDecoderContract() {
  return TinyModelBuilder::single(
      {TinyModelBuilder::array("decoder_input_ids", {1, -1}, MLMultiArrayDataType::int32),
       TinyModelBuilder::array("encoder_hidden_states", {1, -1, 1}),
       TinyModelBuilder::array("encoder_attention_mask", {1, -1}, MLMultiArrayDataType::int32)},
      {TinyModelBuilder::array("logits", {1, -1, kByteVocabulary})});
}

// Row j predicts input id j, with the space byte shown as "_", then the end id 1; the end
// id at once when the decoder ids do not start with the pad id 0 or the mask is wrong.
inline void byteEchoDecoder(const std::filesystem::path& folder) {
  TinyModelBuilder builder;
  builder.define(R"(
def forward(self, decoder_input_ids: Tensor, encoder_hidden_states: Tensor, encoder_attention_mask: Tensor) -> Tensor:
    m = decoder_input_ids.size(1)
    length = encoder_hidden_states.size(1)
    logits = torch.zeros(1, m, 300)
    for j in range(m):
        if j < length:
            value = int(encoder_hidden_states[0, j, 0].item())
            if value == 35:
                value = 98
            logits[0, j, value] = 1.0
        else:
            logits[0, j, 1] = 1.0
    ok = int(decoder_input_ids[0, 0].item()) == 0 and encoder_attention_mask.size(1) == length
    if not ok:
        logits = torch.zeros(1, m, 300)
        logits[0, m - 1, 1] = 1.0
    return logits
)");
  builder.description(byteDecoderContract());
  builder.save(folder);
}

inline void byteScriptedDecoder(const std::filesystem::path& folder, const std::vector<float>& script) {
  TinyModelBuilder builder;
  builder.buffer("script", {static_cast<int64_t>(script.size())}, script);
  builder.define(R"(
def forward(self, decoder_input_ids: Tensor, encoder_hidden_states: Tensor, encoder_attention_mask: Tensor) -> Tensor:
    m = decoder_input_ids.size(1)
    logits = torch.zeros(1, m, 300)
    step = min(m - 1, self.script.size(0) - 1)
    logits[0, m - 1, int(self.script[step].item())] = 1.0
    return logits
)");
  builder.description(byteDecoderContract());
  builder.save(folder);
}

}  // namespace vantrel::testing
