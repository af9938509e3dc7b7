/*
 * Pins the fixed tuning values and checks how environment variables override some of them. Fixed
 * values are compared as exact floats. Overrides run through one table: for each row
 * ScopedVariable sets or clears a variable, a lambda reads the matching getter as text, and the
 * destructor puts the environment back before the next row. The environment is process-wide state,
 * so rows would affect one another without that step.
 */
#include "vantrel/asr/context-biasing/context_biasing_constants.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace vantrel {
namespace {

using Constants = ContextBiasingConstants;

// Sets a variable for one scope and restores the earlier state.
class ScopedVariable {
 public:
  // Keeps the pointer, not a copy, so the name must outlive the object. A null value clears the
  // variable, which differs from setting it to an empty string.
  ScopedVariable(const char* name, const char* value) : name_(name) {
    // Copied into a string before the environment changes, because setenv may invalidate the
    // pointer that getenv returned.
    if (const char* old = std::getenv(name)) previous_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (previous_) {
      ::setenv(name_, previous_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  // Empty when the variable was unset before, so the destructor removes it instead of leaving an
  // empty string behind.
  std::optional<std::string> previous_;
};

TEST(ContextBiasingConstantsTest, SizeBandsAreInclusiveOnTheLowerBand) {
  const std::pair<int64_t, float> cases[] = {{-3, 0.5f}, {0, 0.5f}, {10, 0.5f}, {11, 0.55f},
                                             {100, 0.55f}, {101, 0.6f}, {5000, 0.6f}};
  for (const auto& [terms, similarity] : cases) {
    const auto config = Constants::vocabSizeConfig(terms);
    EXPECT_EQ(config.minSimilarity, similarity) << terms;
    EXPECT_EQ(config.cbw, 4.5f) << terms;
  }
  // Widening a float to double is exact, so these literals pin the stored bits: 0.52 as a float is
  // slightly below 0.52.
  EXPECT_EQ(static_cast<double>(Constants::defaultMinSimilarity), 0.519999980926513671875);
  EXPECT_EQ(static_cast<double>(Constants::defaultMinCombinedConfidence), 0.540000021457672119140625);
}

TEST(ContextBiasingConstantsTest, EnvironmentOverridesAreReadOnEveryAccess) {
  struct Case {
    const char* variable;
    const char* value;
    std::string expected;
  };
  // Turns each getter's result into text so one table can hold booleans, integers and floats. A
  // name outside the first four comparisons reads the multi-word similarity.
  auto read = [](const char* variable) -> std::string {
    const std::string name = variable;
    if (name == Constants::kSpotterRescueVariable) return Constants::spotterRescueEnabled() ? "true" : "false";
    if (name == Constants::kCbwTaperPivotVariable) return std::to_string(Constants::cbwTaperPivot());
    if (name == Constants::kCbwTaperExponentVariable) return std::to_string(Constants::cbwTaperExponent());
    if (name == Constants::kSpotterMinSimilarityVariable) return std::to_string(Constants::spotterMinSimilarity());
    return std::to_string(Constants::spotterMinSimilarityMultiWord());
  };
  // Unparsable text falls back to the default, and the whole value must parse: "5.0" is no integer
  // and "0.25x" leaves a tail. Leading spaces are refused too, though strtol would skip them.
  const Case cases[] = {
      {Constants::kSpotterRescueVariable, nullptr, "true"},
      {Constants::kSpotterRescueVariable, "TRUE", "true"},
      {Constants::kSpotterRescueVariable, "Off", "false"},
      {Constants::kSpotterRescueVariable, "no", "false"},
      {Constants::kSpotterRescueVariable, "maybe", "true"},
      {Constants::kSpotterRescueVariable, " off", "true"},
      {Constants::kCbwTaperPivotVariable, nullptr, "1"},
      {Constants::kCbwTaperPivotVariable, "5.0", "1"},
      {Constants::kCbwTaperPivotVariable, "-2", "-2"},
      {Constants::kCbwTaperPivotVariable, "+7", "7"},
      {Constants::kCbwTaperPivotVariable, " 7", "1"},
      {Constants::kCbwTaperPivotVariable, "", "1"},
      {Constants::kCbwTaperPivotVariable, "99999999999999999999", "1"},
      {Constants::kCbwTaperExponentVariable, nullptr, std::to_string(2.0f)},
      {Constants::kCbwTaperExponentVariable, "1e1", std::to_string(10.0f)},
      {Constants::kCbwTaperExponentVariable, "2,5", std::to_string(2.0f)},
      {Constants::kCbwTaperExponentVariable, " 3", std::to_string(2.0f)},
      {Constants::kSpotterMinSimilarityVariable, nullptr, std::to_string(0.0f)},
      {Constants::kSpotterMinSimilarityVariable, "0.7", std::to_string(0.7f)},
      {Constants::kSpotterMinSimilarityMultiWordVariable, "0.25", std::to_string(0.25f)},
      {Constants::kSpotterMinSimilarityMultiWordVariable, "0.25x", std::to_string(0.0f)},
  };
  for (const auto& c : cases) {
    ScopedVariable variable(c.variable, c.value);
    EXPECT_EQ(read(c.variable), c.expected) << c.variable << "=" << (c.value ? c.value : "(unset)");
  }
  // std::to_string keeps six decimals and could hide a small difference, so this compares the
  // float itself.
  ScopedVariable exact(Constants::kSpotterMinSimilarityVariable, "0.7");
  EXPECT_EQ(Constants::spotterMinSimilarity(), 0.7f);
  EXPECT_EQ(Constants::environmentInteger("VANTREL_CONTEXT_BIASING_TEST_UNSET"), std::nullopt);
}

}  // namespace
}  // namespace vantrel
