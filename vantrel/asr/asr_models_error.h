/*
 * A plain value that carries a loader failure as a kind, a text and a path; the factories fill all
 * three together, and errorDescription() picks its wording from the kind.
 */
#pragma once

#include <filesystem>
#include <string>

namespace vantrel {

// Failures of the package's recogniser model loaders.
struct AsrModelsError {
  enum class Case { modelNotFound, downloadFailed, loadingFailed, modelCompilationFailed };

  Case kind = Case::loadingFailed;
  // The file name of modelNotFound, else the message.
  std::string name;
  // Left empty by every factory but modelNotFound.
  std::filesystem::path location;

  static AsrModelsError modelNotFound(std::string name, std::filesystem::path location) {
    return {Case::modelNotFound, std::move(name), std::move(location)};
  }
  static AsrModelsError downloadFailed(std::string message) { return {Case::downloadFailed, std::move(message), {}}; }
  static AsrModelsError loadingFailed(std::string message) { return {Case::loadingFailed, std::move(message), {}}; }
  static AsrModelsError modelCompilationFailed(std::string message) {
    return {Case::modelCompilationFailed, std::move(message), {}};
  }

  std::string errorDescription() const;
  // Compares the message too, so two failures of one kind with different texts are unequal.
  bool operator==(const AsrModelsError&) const = default;
};

}  // namespace vantrel
