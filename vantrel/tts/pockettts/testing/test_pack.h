#pragma once

#include <filesystem>

namespace vantrel::testing {

// A complete english language pack of stand-in models under <base>/Models/pocket-tts, the
// shapes and names of the shipped ones (six layers, the gpu placement): its step counts its
// frames from the chunk's first sequence and raises the end-of-speech logit above -4 from
// step `eosAt` on; frame samples hold that count (sample 0), the Mimi decoder's own running
// frame count (sample 1) and the latent's third value (sample 2, pure noise).
struct TestPack {
  int eosAt = 10000;
  bool withVoice = true;
  bool bothStepVariants = false;
  // Matrix-vector products of 1024 x 1024 per step, so that a step costs model time.
  int stepWork = 0;
};

// Returns the language directory.
std::filesystem::path writeTestPack(const std::filesystem::path& base, const TestPack& pack = {});

}  // namespace vantrel::testing
