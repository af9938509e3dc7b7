#include "vantrel/vad/release/silero_release.h"

#include <fstream>
#include <sstream>

#include "platform/crypto/sha256.h"
#include "platform/fs/atomic_file.h"
#include "platform/ml/ml_model_description.h"
#include "platform/ml/script_module_writer.h"
#include "vantrel/shared/models/model_names.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
namespace ml = platform::ml;
using platform::fail;

SileroReleaseError releaseError(std::string message) { return SileroReleaseError{std::move(message)}; }

// Eight of the release's 32 ms steps per 256 ms chunk; the chunk's probability is their mean,
// which cuts real speech where the makers' own get_speech_timestamps does (vantrel/docs/models.md).
constexpr const char* kChunkModel = R"(
def forward(self, audio_input: Tensor, hidden_state: Tensor, cell_state: Tensor) -> Dict[str, Tensor]:
    x = audio_input.float().reshape(1, 4160)
    state = torch.stack([hidden_state.float().reshape(1, 128), cell_state.float().reshape(1, 128)], 0)
    steps: List[Tensor] = []
    for i in range(8):
        out, state = self.step.forward(x[:, i * 512:i * 512 + 576], state)
        steps.append(out.reshape(1))
    probabilities = torch.cat(steps)
    return {"vad_output": probabilities.mean().reshape(1, 1), "step_probabilities": probabilities.reshape(1, 8),
            "new_hidden_state": state[0] * 1.0, "new_cell_state": state[1] * 1.0}
)";

ml::MLFeatureDescription feature(const std::string& name, std::vector<std::int64_t> shape) {
  ml::MLFeatureDescription description;
  description.name = name;
  description.shape = std::move(shape);
  return description;
}

}  // namespace

platform::Result<void, SileroReleaseError> prepareSileroVad(const fs::path& release, const fs::path& folder) {
  std::ifstream stream(release, std::ios::binary);
  if (!stream) return fail(releaseError("cannot open " + release.string()));
  std::ostringstream bytes;
  bytes << stream.rdbuf();
  // The release is code that runs: only the makers' pinned file is taken.
  const std::string digest = platform::crypto::Sha256::hexDigest(bytes.str());
  if (digest != kSileroVadReleaseSha256) {
    return fail(releaseError(release.filename().string() + " is not the pinned release (SHA-256 " + digest + ")"));
  }
  const fs::path model = folder / ModelNames::VAD::modelFile;
  const auto unusable = [&](const ml::ScriptError& e) {
    return releaseError(release.filename().string() + " cannot be used: " + e.message);
  };
  ml::ScriptModuleWriter chunk("SileroChunk");
  if (auto step = chunk.submoduleOf("step", bytes.str(), "_model"); !step) return fail(unusable(step.error()));
  if (auto defined = chunk.define(kChunkModel); !defined) return fail(unusable(defined.error()));
  std::error_code ec;
  fs::create_directories(model, ec);
  if (ec) return fail(releaseError("cannot create " + model.string() + ": " + ec.message()));
  if (auto saved = chunk.save(model / "model.pt"); !saved) return fail(unusable(saved.error()));
  ml::ModelDescription description;
  ml::MLFunctionDescription main;
  main.inputs = {feature("audio_input", {1, 4160}), feature("hidden_state", {1, 128}), feature("cell_state", {1, 128})};
  main.outputs = {feature("vad_output", {1, 1}), feature("step_probabilities", {1, 8}),
                  feature("new_hidden_state", {1, 128}), feature("new_cell_state", {1, 128})};
  description.functions["main"] = std::move(main);
  description.author = "silero-vad 6.3 (MIT), prepared on this computer";
  if (auto written = platform::fs::AtomicFile::write(model / "coremldata.bin", description.toJson()); !written) {
    return fail(releaseError("cannot write " + (model / "coremldata.bin").string() + ": " + written.error().message));
  }
  return {};
}

}  // namespace vantrel
