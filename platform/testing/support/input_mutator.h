#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace platform::testing {

// Seeded hostile variants of valid samples of an outside input: bit flips, cuts, splices of
// two samples, repeated and removed runs, huge numbers and strings, values of another type,
// bytes that are no UTF-8, control bytes and deep nesting, one to three of them at a time.
// The same samples and seed give the same cases, so a failing case can be replayed.
class InputMutator {
 public:
  InputMutator(std::vector<std::string> samples, std::uint32_t seed);

  // The next case: a sample, mutated.
  std::string next();

 private:
  std::string mutate(std::string data);
  std::size_t at(const std::string& data);
  std::size_t below(std::size_t bound);

  std::vector<std::string> samples_;
  std::mt19937 random_;
};

}  // namespace platform::testing
