/*
 * Feeds varied description texts to ModelDescription::fromJson, which must either return an error
 * or give a description that can be written as JSON and read once more.
 */
#include <gtest/gtest.h>

#include "platform/ml/ml_model_description.h"
#include "platform/testing/support/fuzz_cases.h"

namespace platform::ml {
namespace {

// A model folder's description is read when the model loads; a folder may come from a
// download or a user's copy.
TEST(ModelDescriptionFuzz, ADescriptionOfAnyBytesReadsOrFailsAndWhatReadsIsWrittenAgain) {
  // Adjacent literals join into one JSON text. It has two functions, both kinds of shape
  // constraint, an open upper bound, a scalar with an empty shape, a state and metadata, so the
  // cases start from a text that uses many of the format's parts.
  const std::string sample = R"({"formatVersion":1,"defaultFunction":"main","functions":{"main":{"method":"forward",)"
                             R"("inputs":[{"name":"audio","type":"multiArray","dataType":"float32","shape":[1,1,240000],)"
                             R"("optional":false,"strides":[240000,240000,1]}],"outputs":[{"name":"conditioning",)"
                             R"("dataType":"float16","shape":[1,125,1024],"shapeConstraint":{"type":"enumerated",)"
                             R"("enumeratedShapes":[[1,125,1024],[1,63,1024]]}},{"name":"n","type":"int64","shape":[]}],)"
                             R"("states":[{"name":"cache","shape":[1,2],"shapeConstraint":{"type":"range",)"
                             R"("sizeRangeForDimension":[[1,1],[1,-1]]}}]},"decode":{"inputs":[],"outputs":[]}},)"
                             R"("metadata":{"author":"a","version":"1.0","creatorDefined":{"k":"v"}}})";
  platform::testing::runFuzzCases("model description", {sample}, 2000, 0x6d6c6473, [](const std::string& text) {
    auto description = ModelDescription::fromJson(text);
    // Being refused is a good outcome for a damaged text; only a crash or a failed check below
    // counts against it.
    if (!description) return;
    // Whatever was accepted must survive toJson: the text written has to be readable and hold as
    // many functions as before.
    auto again = ModelDescription::fromJson(description->toJson());
    ASSERT_TRUE(again) << again.error().description;
    EXPECT_EQ(again->functions.size(), description->functions.size());
  });
}

}  // namespace
}  // namespace platform::ml
