/*
 * Turns a checkpoint into the files of a model set, in one pass that stops at the first error. The
 * outer function wraps the inner one: it makes the progress callback optional, puts the
 * checkpoint's file name before each message and turns exceptions into error results. The inner
 * one reads the checkpoint, then hands a single weight store to the four model writers in turn.
 * That shared store is what lets the final step tell which weights no model used.
 */
#include "vantrel/asr/nemo/nemo_tdt_export.h"

#include <exception>
#include <nlohmann/json.hpp>

#include "platform/fs/atomic_file.h"
#include "vantrel/asr/nemo/nemo_checkpoint.h"
#include "vantrel/asr/nemo/tdt_model_writer.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using platform::fail;
using Kind = NemoExportError::Kind;

platform::Result<NemoExportSummary, NemoExportError> exportSet(const fs::path& nemo, const fs::path& folder,
                                                               AsrModelVersion version,
                                                               const std::function<void(double)>& report,
                                                               const platform::CancellationToken& token) {
  // Looked up before the checkpoint is read, so a version without an int8 encoder is refused
  // before any of that work.
  const auto encoderFile = AsrModels::encoderFile(version, ParakeetEncoderPrecision::int8);
  if (!encoderFile) {
    return fail(NemoExportError{Kind::unsupported, std::string("the ") + caseName(version) + " set has no encoder of its own"});
  }
  auto checkpoint = NemoCheckpoint::read(nemo);
  if (!checkpoint) return fail(checkpoint.error());
  if (token.isCancelled()) return fail(NemoExportError{Kind::cancelled, "cancelled"});
  report(0.2);
  // A reference into `checkpoint`, which therefore has to live to the end of the function. Only
  // its weights are moved out below; the config and the pieces are still read afterwards.
  const NemoTdtConfig& config = checkpoint->config;
  const auto vocabularySize = std::int64_t(checkpoint->pieces.size());
  NemoWeights weights(std::move(checkpoint->weights));

  if (auto written = writePreprocessor(config.preprocessor, weights, folder / AsrModels::preprocessorFile(version));
      !written) {
    return fail(written.error());
  }
  report(0.3);
  // Maps the encoder's own fraction onto its share of the whole: 0 is reported as 0.3, 0.5 as
  // 0.475 and 1 as 0.65.
  const auto layerTaken = [&](double fraction) { report(0.3 + 0.35 * fraction); };
  if (auto written = writeEncoder(config.encoder, config.preprocessor.features, weights, folder / *encoderFile,
                                  layerTaken, token);
      !written) {
    return fail(written.error());
  }
  report(0.7);
  if (auto written = writePredictionNetwork(config.prediction, vocabularySize, weights,
                                            folder / AsrModels::decoderFile(version));
      !written) {
    return fail(written.error());
  }
  if (auto written = writeJoint(config, vocabularySize, weights, folder / AsrModels::jointFile(version)); !written) {
    return fail(written.error());
  }
  // Has to follow all four writers, since a weight counts as used only once one of them has taken
  // it; any earlier, weights still waiting for their model would fail the export. The vocabulary
  // is written after this check has passed.
  auto leftovers = weights.leftovers();
  if (!leftovers) return fail(leftovers.error());
  const nlohmann::json pieces = checkpoint->pieces;
  if (auto written = platform::fs::AtomicFile::write(folder / AsrModels::vocabularyFile(version), pieces.dump());
      !written) {
    return fail(NemoExportError{Kind::cannotWrite, "cannot write the vocabulary: " + written.error().message});
  }
  report(1.0);
  return NemoExportSummary{weights.usedCount(), *leftovers, vocabularySize};
}

}  // namespace

platform::Result<NemoExportSummary, NemoExportError> exportNemoTdtSet(const fs::path& nemo, const fs::path& folder,
                                                                      AsrModelVersion version,
                                                                      const std::function<void(double)>& progress,
                                                                      const platform::CancellationToken& token) {
  // Calling an empty std::function throws, and `progress` is empty by default, so the inner code
  // calls this wrapper without testing it.
  const auto report = [&](double fraction) {
    if (progress) progress(fraction);
  };
  // Whatever a library throws on the way ends the export with its cause, never the process.
  try {
    auto exported = exportSet(nemo, folder, version, report, token);
    if (!exported) {
      auto error = std::move(exported).error();
      error.message = nemo.filename().string() + ": " + error.message;
      return fail(std::move(error));
    }
    return exported;
  } catch (const std::bad_alloc&) {
    // Caught ahead of std::exception, its base class, which would otherwise report a lack of
    // memory as cannotBuild.
    return fail(NemoExportError{Kind::outOfMemory, nemo.filename().string() + ": out of memory"});
  } catch (const std::exception& e) {
    return fail(NemoExportError{Kind::cannotBuild, nemo.filename().string() + ": the models cannot be built: " + e.what()});
  }
}

}  // namespace vantrel
