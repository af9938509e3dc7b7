#pragma once

#include <filesystem>
#include <memory>

#include "platform/ml/ml_model.h"

namespace vantrel::testing {

// TorchScript stand-ins for the PocketTTS models, in the combined cache layout with two
// layers. Layer 0 holds the rows written so far (keys as given, values negated) and raises
// when asked to write past its 512 positions; layer 1's position counts the calls, and its
// cache keeps the window length of call k at [0, 0, k, 0, 0].
std::filesystem::path condPrefillModel(const std::filesystem::path& folder);
std::filesystem::path condStepModel(const std::filesystem::path& folder);
// "sequence" [1, 1, 32] and "bos_emb" [32] in; writes the sequence into layer 0 at the
// position; hidden [1, 1, 1024] holds sequence + bos_emb, then the position; the logit is
// position - 10.
std::filesystem::path flowLMStepModel(const std::filesystem::path& folder);
// "transformer_out" [1, 1024] and "latent_init" [1, 32] -> the first 32 hidden values plus
// the noise, under `outputName`.
std::filesystem::path flowDecoderModel(const std::filesystem::path& folder, const std::string& outputName = "latent_final");
// "latent" [1, 32], "attn0_cache" [1, 4], "conv0_prev" [1, 2, 3] -> "audio" [1, 1, 1920]
// (every sample latent.sum() + attn0_cache.sum() + the sample's index / 1920), "var_88" =
// attn0_cache + 1, "var_120" = conv0_prev + latent[0, 0].
std::filesystem::path mimiDecoderModel(const std::filesystem::path& folder);
// A model of the cond_prefill inputs that fails whenever it runs.
std::filesystem::path poisonModel(const std::filesystem::path& folder);

std::shared_ptr<platform::ml::MLModel> loadModel(const std::filesystem::path& folder);

}  // namespace vantrel::testing
