/*
 * Loads the models of the offline diarizer and the PLDA psi vector that goes with them. Each hub
 * request passes through a wrapper that, after a failure, may clear the repository folder and ask
 * once more. The first request brings segmentation, embedding and PLDA on the chosen compute
 * units, the second FBANK on the CPU. The psi vector is then read from a JSON file as Base64 text
 * holding 32-bit floats. Any failure ends the load with an error, so a caller gets a complete set
 * or none.
 */
#include "vantrel/diarization/offline_diarizer_models.h"

#include <bit>
#include <chrono>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/core/standard_paths.h"
#include "platform/json/json_reading.h"
#include "vantrel/diarization/profiling_log.h"
#include "vantrel/shared/model_hub_offline.h"
#include "vantrel/shared/system_info.h"

namespace vantrel {

namespace {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using Error = OfflineDiarizationError;

// A function-local static is built on first use and its initialisation is thread-safe, so
// concurrent loads can share it.
const AppLogger& modelsLogger() {
  static const AppLogger logger("OfflineDiarizerModels");
  return logger;
}

// Standard Base64; characters outside the alphabet are skipped.
std::vector<uint8_t> decodeBase64(const std::string& text) {
  std::vector<uint8_t> bytes;
  // Four characters carry three bytes, so this is enough for the whole output.
  bytes.reserve(text.size() * 3 / 4);
  uint32_t accumulator = 0;
  int bits = 0;
  for (char c : text) {
    int value;
    if (c >= 'A' && c <= 'Z') value = c - 'A';
    else if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
    else if (c >= '0' && c <= '9') value = c - '0' + 52;
    else if (c == '+') value = 62;
    else if (c == '/') value = 63;
    else continue;
    // Each character adds six bits, and a byte is taken off the top once eight are pending. "TW"
    // gives 19 and 22, together 1238 in 12 bits: the upper eight are 77 and four bits stay for the
    // next round. No more than 12 bits are pending at a time, so older ones shifted out of the 32
    // do no harm.
    accumulator = (accumulator << 6) | static_cast<uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<uint8_t>((accumulator >> bits) & 0xFF));
    }
  }
  // Fewer than eight leftover bits are dropped; they are the filler in front of "=" padding.
  return bytes;
}

// Logs, then either rethrows (offline mode, cancellation) or clears the repository folder
// and repeats the request once. Offline, nothing could be fetched again, so the installed
// folder is always kept.
ModelHub::HubResult<ModelHub::LoadedModels> requestWithFallback(
    const OfflineDiarizerModels::HubRequest& hub, const std::vector<std::string>& names, const fs::path& directory,
    MLComputeUnits units, const ProgressHandler& progress, const platform::CancellationToken& token) {
  const AppLogger& downloads = ModelHub::logger();
  SystemInfoReporter::shared().logOnce(downloads);
  auto first = hub(Repo::diarizer, names, directory, units, std::string("offline"), progress, token);
  if (first) return first;
  const std::string description = localizedDescription(first.error());
  if (ModelHub::isOfflineMode()) {
    downloads.warning("Offline mode: load failed and re-download blocked. " + description);
    return first;
  }
  // The token is tested as well as the error, because a cancelled request may surface as some
  // other failure. A load stopped on purpose should not cost the cached files.
  if (ModelHub::isCancellationError(first.error()) || token.isCancelled()) {
    downloads.info("Load cancelled; preserving model cache. " + description);
    return first;
  }
  downloads.warning("First load failed: " + description);
  downloads.info("Deleting cache and re-downloading\u2026");
  // Has to happen before the second request, which could otherwise pick up the same files that
  // just failed.
  ModelHub::removeCorruptedCache(directory / Repo(Repo::diarizer).folderName());
  SystemInfoReporter::shared().logOnce(downloads);
  // There is no third attempt. The caller sees the outcome of this one, and the first error
  // remains in the log alone.
  return hub(Repo::diarizer, names, directory, units, std::string("offline"), progress, token);
}

}  // namespace

fs::path OfflineDiarizerModels::defaultModelsDirectory() {
  return platform::StandardPaths::applicationSupport() / "Vantrel" / "Models";
}

std::string OfflineDiarizerModels::computeUnitsName(MLComputeUnits units) {
  switch (units) {
    case MLComputeUnits::cpuOnly:
      return ".cpuOnly";
    case MLComputeUnits::cpuAndGPU:
      return ".cpuAndGPU";
    case MLComputeUnits::all:
      return ".all";
    case MLComputeUnits::cpuAndNeuralEngine:
      return ".cpuAndNeuralEngine";
  }
  // Reached for a value outside the enumerators. With no default label in the switch, compilers
  // can warn when a new enumerator is left out.
  return ".unknown";
}

platform::Result<OfflineDiarizerModels, DiarizationFailure> OfflineDiarizerModels::load(
    const std::optional<fs::path>& directory, const std::optional<platform::ml::MLModelConfiguration>& configuration,
    const ProgressHandler& progressHandler, const platform::CancellationToken& token, const HubRequest& hub) {
  const fs::path folder = directory ? *directory : defaultModelsDirectory();
  // An empty function selects the real hub, so ordinary callers need not pass one.
  const HubRequest request = hub ? hub : HubRequest(&ModelHub::loadModels);
  modelsLogger().info("Loading offline diarization models from " + folder.string());
  const auto start = std::chrono::steady_clock::now();
  // Of the configuration, just the compute units are used.
  const MLComputeUnits units = configuration ? configuration->computeUnits : MLComputeUnits::all;

  auto main = requestWithFallback(request, {"Segmentation.mlmodelc", "Embedding.mlmodelc", "PldaRho.mlmodelc"}, folder,
                                  units, progressHandler, token);
  if (!main) return platform::fail(DiarizationFailure(std::move(main).error()));
  OfflineDiarizerModels models;
  // Pairs each file stem with the address of the field it fills, so lookup, null check and error
  // naming are written once for all three.
  const std::pair<const char*, ModelPtr*> wanted[] = {{"Segmentation", &models.segmentationModel},
                                                      {"Embedding", &models.embeddingModel},
                                                      {"PldaRho", &models.pldaRhoModel}};
  for (const auto& [name, target] : wanted) {
    auto found = main->find(std::string(name) + ".mlmodelc");
    // A missing entry and a null model are treated alike, and the error names the model concerned.
    if (found == main->end() || !found->second) return platform::fail(Error::modelNotLoaded(name));
    *target = found->second;
  }

  // A separate request because the units apply to a whole request, and FBANK stays on the CPU
  // whatever the configuration says.
  auto fbank = requestWithFallback(request, {"FBank.mlmodelc"}, folder, MLComputeUnits::cpuOnly, progressHandler, token);
  if (!fbank) return platform::fail(DiarizationFailure(std::move(fbank).error()));
  auto found = fbank->find("FBank.mlmodelc");
  if (found == fbank->end() || !found->second) return platform::fail(Error::modelNotLoaded("FBank"));
  models.fbankModel = found->second;

  // Read after the requests, which have by then had the chance to fill the folder it is searched
  // in.
  auto psi = readPldaPsi(folder);
  if (!psi) return platform::fail(std::move(psi).error());
  models.pldaPsi = std::move(*psi);
  // Measured from before the first request, so it includes downloads and repeated attempts as well
  // as compilation.
  models.compilationDuration = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  modelsLogger().info(formatText("Offline diarization models ready (compile: %.2fs, computeUnits: "
                                 "segmentation/embedding/plda=%s, fbank=.cpuOnly)",
                                 models.compilationDuration, computeUnitsName(units).c_str()));
  return models;
}

platform::Result<std::vector<double>, DiarizationFailure> OfflineDiarizerModels::readPldaPsi(const fs::path& directory) {
  // Tried in this order, and the first that exists wins. The bare name serves a caller who passes
  // the repository folder itself, the others one who passes its parent.
  const char* candidates[] = {"plda-parameters.json", "speaker-diarization/plda-parameters.json",
                              "speaker-diarization-coreml/plda-parameters.json",
                              "speaker-diarization-offline/plda-parameters.json"};
  std::optional<fs::path> file;
  for (const char* candidate : candidates) {
    std::error_code ignored;
    // The error_code overload makes a path that cannot be examined count as absent instead of
    // throwing.
    if (fs::exists(directory / candidate, ignored)) {
      file = directory / candidate;
      break;
    }
  }
  if (!file) return platform::fail(Error::processingFailed("PLDA parameters file not found in " + directory.string()));

  std::ifstream stream(*file, std::ios::binary);
  std::ostringstream contents;
  contents << stream.rdbuf();
  // Catches a file that exists but could not be opened, as opening it then leaves the stream in a
  // failed state.
  if (!stream.good() && !stream.eof()) {
    return platform::fail(ForeignError{"NSCocoaErrorDomain", "The file \"" + file->filename().string() +
                                                                 "\" couldn’t be read."});
  }
  auto document = platform::json::parseDocument(contents.str());
  if (!document) return platform::fail(ForeignError{"JSON", document.error().message});

  const auto& json = *document;
  auto tensors = json.is_object() ? json.find("tensors") : json.end();
  // Points into the parsed document, which must stay alive until the text is decoded. Each level's
  // type is tested on the way down, so a file of another shape leaves this null and ends in an
  // error, not an exception.
  const platform::json::Json* data = nullptr;
  if (tensors != json.end() && tensors->is_object()) {
    auto psi = tensors->find("psi");
    if (psi != tensors->end() && psi->is_object()) {
      auto encoded = psi->find("data_base64");
      if (encoded != psi->end() && encoded->is_string()) data = &*encoded;
    }
  }
  if (!data) return platform::fail(Error::processingFailed("Failed to decode PLDA psi parameters"));
  const auto bytes = decodeBase64(data->get<std::string>());
  if (bytes.size() < 4) return platform::fail(Error::processingFailed("PLDA psi tensor is empty"));

  // Integer division: 10 bytes give two values, and the last two bytes are ignored.
  std::vector<double> values(bytes.size() / 4);
  for (size_t i = 0; i < values.size(); ++i) {
    // Assembling by shifts reads little-endian data correctly on any host. Bytes 00 00 80 3F
    // become 0x3F800000, which is 1.0. Widening to double afterwards is exact.
    uint32_t bitsLE = static_cast<uint32_t>(bytes[4 * i]) | static_cast<uint32_t>(bytes[4 * i + 1]) << 8 |
                      static_cast<uint32_t>(bytes[4 * i + 2]) << 16 | static_cast<uint32_t>(bytes[4 * i + 3]) << 24;
    values[i] = static_cast<double>(std::bit_cast<float>(bitsLE));
  }
  return values;
}

}  // namespace vantrel
