#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/testing/support/input_mutator.h"

namespace platform::testing {

// Feeds `read` each sample and then mutated variants of them up to `cases` in all, the same
// for the same seed. An exception that escapes `read` fails the test and names the case; the
// checks of what `read` gives back are its own. Prints the count; returns it.
inline int runFuzzCases(std::string_view name, const std::vector<std::string>& samples, int cases,
                        std::uint32_t seed, const std::function<void(const std::string&)>& read) {
  InputMutator mutator(samples, seed);
  int run = 0;
  for (int i = 0; i < cases; ++i) {
    const std::string input = std::size_t(i) < samples.size() ? samples[std::size_t(i)] : mutator.next();
    try {
      read(input);
    } catch (const std::exception& error) {
      ADD_FAILURE() << name << " case " << i << " (seed " << seed << "): exception " << error.what();
    } catch (...) {
      ADD_FAILURE() << name << " case " << i << " (seed " << seed << "): exception";
    }
    ++run;
    if (::testing::Test::HasFatalFailure()) break;
  }
  std::printf("[   FUZZ   ] %.*s: %d cases\n", int(name.size()), name.data(), run);
  return run;
}

}  // namespace platform::testing
