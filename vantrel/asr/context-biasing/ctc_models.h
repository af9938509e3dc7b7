#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ml/ml_model.h"
#include "vantrel/asr/asr_failure.h"
#include "vantrel/asr/asr_models.h"
#include "vantrel/shared/models/repo.h"

namespace vantrel {

// The Parakeet CTC model sets the keyword spotter runs.
class CtcModelVariant {
 public:
  enum Case : int { ctc110m, ctc06b };

  constexpr CtcModelVariant(Case value) : case_(value) {}
  static std::optional<CtcModelVariant> fromRawValue(std::string_view rawValue);
  static const std::vector<CtcModelVariant>& allCases();

  std::string rawValue() const;
  std::string displayName() const;
  Repo repo() const;

  constexpr Case value() const { return case_; }
  constexpr bool operator==(const CtcModelVariant& other) const = default;

 private:
  Case case_;
};

// A loaded CTC model set: mel front end, encoder with CTC head, and the token vocabulary.
struct CtcModels {
  using ModelPtr = std::shared_ptr<const platform::ml::MLModel>;
  using Vocabulary = std::map<std::int64_t, std::string>;

  ModelPtr melSpectrogram;
  ModelPtr encoder;
  platform::ml::MLModelConfiguration configuration;
  Vocabulary vocabulary;
  CtcModelVariant variant = CtcModelVariant::ctc110m;

  // "Vantrel/Models/<local folder>" in the application-support folder; not created.
  static ASRResultOf<std::filesystem::path> defaultCacheDirectory(CtcModelVariant variant);
  // The folder that holds a variant's files for a folder a caller names: the folder itself when
  // it bears the variant's local folder name, else that name inside it. Loads read, and the
  // recovery after a failed load deletes, only this folder.
  static std::filesystem::path modelFolder(const std::filesystem::path& folder, CtcModelVariant variant);
  static bool modelsExist(const std::filesystem::path& folder);
  // The first input or output of the pair that differs from what keyword spotting feeds and
  // reads, the front end taking windows of `samples`.
  static std::optional<std::string> contractProblem(const platform::ml::MLModel& mel,
                                                    const platform::ml::MLModel& encoder,
                                                    std::int64_t samples = 240000);
  // vocab.json in the folder itself; a top level other than an object of strings is empty.
  static ASRResultOf<Vocabulary> loadVocabulary(const std::filesystem::path& folder);

  // Both models from the folder itself, compiling one whose direct load fails; no model hub.
  static ASRResultOf<CtcModels> loadDirect(const std::filesystem::path& folder, CtcModelVariant variant);
  // Through the model hub, with one delete-and-fetch-again after a failed first load.
  // `hub` replaces the hub's single load (tests).
  static ASRResultOf<CtcModels> load(const std::filesystem::path& folder, CtcModelVariant variant,
                                     const AsrModels::HubRequest& hub = {});
  // Makes the variant's files present; returns the folder they are in.
  static ASRResultOf<std::filesystem::path> download(const std::optional<std::filesystem::path>& folder,
                                                     CtcModelVariant variant, bool force,
                                                     const AsrModels::HubRequest& hub = {});
  static ASRResultOf<CtcModels> downloadAndLoad(const std::optional<std::filesystem::path>& folder,
                                                CtcModelVariant variant, const AsrModels::HubRequest& hub = {});

  static platform::ml::MLModelConfiguration defaultConfiguration();
};

}  // namespace vantrel
