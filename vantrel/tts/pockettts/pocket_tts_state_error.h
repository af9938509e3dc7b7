#pragma once

#include <cstdint>
#include <string>

namespace vantrel {

// Why the state engine could not read or write its cache, or read a frame's outputs. Has no
// description text of its own.
struct PocketTtsStateError {
  enum class Case { stateBufferMismatch, unsupportedStateLayout, missingOutput };

  Case kind = Case::missingOutput;
  // The state buffer's or the output's name.
  std::string name;
  // stateBufferMismatch: the element counts supplied and held.
  std::int64_t expected = 0;
  std::int64_t actual = 0;

  static PocketTtsStateError stateBufferMismatch(std::string name, std::int64_t expected, std::int64_t actual) {
    return {Case::stateBufferMismatch, std::move(name), expected, actual};
  }
  static PocketTtsStateError unsupportedStateLayout(std::string name) {
    return {Case::unsupportedStateLayout, std::move(name), 0, 0};
  }
  static PocketTtsStateError missingOutput(std::string name) { return {Case::missingOutput, std::move(name), 0, 0}; }

  // The platform's generic text for an error without a description of its own.
  std::string localizedDescription() const;
  bool operator==(const PocketTtsStateError&) const = default;
};

}  // namespace vantrel
