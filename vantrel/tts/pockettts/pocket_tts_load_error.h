#pragma once

#include <cstdint>
#include <string>

namespace vantrel::PocketTtsConstantsLoader {

// Why a constants or voice file was refused. Has no description text of its own.
struct LoadError {
  enum class Case { fileNotFound, invalidSize, malformed, tokenizerLoadFailed };

  Case kind = Case::malformed;
  // A file's (base) name or the full message.
  std::string message;
  // invalidSize only: the two numbers compared.
  std::int64_t expected = 0;
  std::int64_t actual = 0;

  static LoadError fileNotFound(std::string message) { return {Case::fileNotFound, std::move(message)}; }
  static LoadError invalidSize(std::string message, std::int64_t expected, std::int64_t actual) {
    return {Case::invalidSize, std::move(message), expected, actual};
  }
  static LoadError malformed(std::string message) { return {Case::malformed, std::move(message)}; }
  static LoadError tokenizerLoadFailed(std::string message) {
    return {Case::tokenizerLoadFailed, std::move(message)};
  }

  // The platform's generic text for an error without a description of its own.
  std::string localizedDescription() const;
  bool operator==(const LoadError&) const = default;
};

}  // namespace vantrel::PocketTtsConstantsLoader
