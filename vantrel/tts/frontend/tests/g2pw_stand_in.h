#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ml/testing/tiny_model_builder.h"

namespace vantrel::testing {

using platform::ml::MLMultiArrayDataType;
using platform::ml::testing::TinyModelBuilder;

// A polyphone classifier with the g2pW contract: its logits, one per label, are the row of
// `table` picked by the token id right after the target position, so the choice depends on
// the next character. `outputName` other than "logits" breaks the contract.
inline std::filesystem::path g2pwStandIn(const std::filesystem::path& folder, int64_t vocabSize, int64_t labels,
                                         const std::vector<float>& table, const std::string& outputName = "logits") {
  TinyModelBuilder builder;
  builder.buffer("table", {vocabSize, labels}, table);
  builder.define(R"(
def forward(self, input_ids: Tensor, attention_mask: Tensor, token_type_ids: Tensor, target_position: Tensor) -> Tensor:
    p = int(target_position[0].item())
    following = int(input_ids[0, p + 1].item())
    return (self.table[following] * attention_mask[0, p].float()).unsqueeze(0)
)");
  builder.description(TinyModelBuilder::single(
      {TinyModelBuilder::array("input_ids", {1, -1}, MLMultiArrayDataType::int32),
       TinyModelBuilder::array("attention_mask", {1, -1}, MLMultiArrayDataType::int32),
       TinyModelBuilder::array("token_type_ids", {1, -1}, MLMultiArrayDataType::int32),
       TinyModelBuilder::array("target_position", {1}, MLMultiArrayDataType::int32)},
      {TinyModelBuilder::array(outputName, {1, labels})}));
  return builder.save(folder);
}

}  // namespace vantrel::testing
