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
// The release's step is its spectrum, its encoder, one LSTM cell and the head, of which only the
// cell carries anything from one step to the next: the eight windows go through the spectrum,
// the encoder and the head as one batch, and the cell alone runs step by step: its input
// weights taken for all eight steps at once, its state's as a product with a vector (the cell's
// own operation packs both weight matrices anew at every step). Each of the release's operations
// costs more to dispatch than to compute at this size, so a chunk costs a fraction of eight calls
// of the whole step.
constexpr const char* kChunkModel = R"(
def forward(self, audio_input: Tensor, hidden_state: Tensor, cell_state: Tensor) -> Dict[str, Tensor]:
    x = audio_input.float().reshape(4160)
    windows = x.unfold(0, 576, 512)
    features = self.step.encoder.forward(self.step.run_extractors(windows))
    features = torch.select(features, -1, 0)
    h = hidden_state.float().reshape(128)
    c = cell_state.float().reshape(128)
    rnn = self.step.decoder.rnn
    inputs = torch.linear(features, rnn.weight_ih, rnn.bias_ih)
    hs: List[Tensor] = []
    for i in range(8):
        gates = inputs[i] + (torch.mv(rnn.weight_hh, h) + rnn.bias_hh)
        ig, fg, gg, og = gates.chunk(4, 0)
        c = torch.sigmoid(fg) * c + torch.sigmoid(ig) * torch.tanh(gg)
        h = torch.sigmoid(og) * torch.tanh(c)
        hs.append(h)
    heard = self.step.decoder.decoder.forward(torch.unsqueeze(torch.stack(hs, 0), -1).float())
    probabilities = torch.mean(torch.squeeze(heard, 1), [1])
    return {"vad_output": probabilities.mean().reshape(1, 1), "step_probabilities": probabilities.reshape(1, 8),
            "new_hidden_state": h.reshape(1, 128), "new_cell_state": c.reshape(1, 128)}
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
