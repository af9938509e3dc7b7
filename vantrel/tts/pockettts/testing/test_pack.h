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

// A stand-in of the stateful model's two functions over `layers` k_cache<i> / v_cache<i>
// states of [1, 512, 16, 64]. "prefill" writes its valid rows at the position (keys as
// given, values doubled) and answers "new_position" = position + valid_len (or + 1 per call
// with `positionPerCall`). "generate" returns a latent whose value 0 is sequence[0] + 1,
// value 1 the first key of layer 0 and value 2 latent_init[2] + 1000 × position, and an
// end-of-speech logit above -4 from the step `eosAt` on (counted from the BOS value 0.25).
struct StateModel {
  int layers = 6;
  int eosAt = 10000;
  bool newPosition = true;
  bool positionPerCall = false;
  bool withEos = true;
  bool float32State = false;
  // The last axis padded to 72 values in memory.
  bool paddedState = false;
};
std::filesystem::path writeStateModel(const std::filesystem::path& folder, const StateModel& model = {});

}  // namespace vantrel::testing
