/*
 * Feeds hand-written JSON to ModelDescription::fromJson and checks which shapes, strides and shape
 * constraints are read and which are refused, down to the exact error text. One table drives the
 * test: `describing` splices a row's members into a fixed document, and the loop expects either a
 * parsed shape or the row's refusal.
 */
#include "platform/ml/ml_model_description.h"

#include <gtest/gtest.h>

#include <string>

namespace platform::ml {
namespace {

// One input "audio" with the given members, in a description otherwise valid.
std::string describing(const std::string& members) {
  // The members follow the dataType value directly, so each row's text brings its own leading
  // comma. The tail closes the input, the list, "main", "functions" and the document, in that
  // order.
  return R"({"functions":{"main":{"inputs":[{"name":"audio","dataType":"float32")" + members + "}]}}}";
}

TEST(ModelDescription, ShapesStridesAndConstraintsMustBeListsOfIntegers) {
  struct Case {
    const char* name;
    std::string members;
    const char* refusal;  // nullptr when read
  };
  // The strides row carries a valid shape, so only the strides can be what is refused.
  const Case cases[] = {
      {"integers", R"(,"shape":[1,-1,240000],"strides":[240000,240000,1])", nullptr},
      {"a shape with a fraction", R"(,"shape":[1,2.5])", "shape of audio is not a list of integers"},
      {"a whole number written as a fraction", R"(,"shape":[1,2.0])", "shape of audio is not a list of integers"},
      {"a shape beyond the integers", R"(,"shape":[1,1e30])", "shape of audio is not a list of integers"},
      {"a shape of text", R"(,"shape":["1"])", "shape of audio is not a list of integers"},
      {"a shape that is no list", R"(,"shape":3)", "shape of audio is not a list of integers"},
      {"strides with a fraction", R"(,"shape":[4],"strides":[0.5])", "strides of audio is not a list of integers"},
      {"an enumerated shape with a fraction",
       R"(,"shapeConstraint":{"type":"enumerated","enumeratedShapes":[[1,4],[1,4.5]]})",
       "an enumerated shape of audio is not a list of integers"},
      {"a size range with a fraction", R"(,"shapeConstraint":{"type":"range","sizeRangeForDimension":[[1,1.5]]})",
       "a size range of audio is not a list of integers"},
      {"a size range of three", R"(,"shapeConstraint":{"type":"range","sizeRangeForDimension":[[1,2,3]]})",
       "a size range of audio is not a list of integers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto description = ModelDescription::fromJson(describing(c.members));
    if (c.refusal == nullptr) {
      ASSERT_TRUE(description) << description.error().description;
      // The expected shape is that of the one row that is read; a second such row would need its
      // own.
      EXPECT_EQ(description->functions.at("main").inputs.at(0).shape, (std::vector<std::int64_t>{1, -1, 240000}));
      continue;
    }
    EXPECT_FALSE(description);
    // EXPECT_FALSE does not end the test, and error() may be asked only of a failed result.
    if (!description) {
      EXPECT_EQ(description.error().description, std::string("Invalid model description: ") + c.refusal);
    }
  }
}

}  // namespace
}  // namespace platform::ml
