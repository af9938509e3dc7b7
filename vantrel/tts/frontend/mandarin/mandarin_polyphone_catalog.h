#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/core/result.h"
#include "platform/fs/fs_error.h"

namespace vantrel {

// The characters with several readings and the bopomofo readings ("labels") the polyphone
// model chooses among, read from "POLYPHONIC_CHARS.txt" (one "<hanzi> <bopomofo>" a line).
struct MandarinPolyphoneCatalog {
  struct LoadError {
    std::string malformed;
    std::string errorDescription() const { return "POLYPHONIC_CHARS.txt parse error: " + malformed; }
    bool operator==(const LoadError&) const = default;
  };
  using Failure = std::variant<LoadError, platform::fs::FsError>;

  static platform::Result<MandarinPolyphoneCatalog, Failure> load(const std::filesystem::path& file);
  static platform::Result<MandarinPolyphoneCatalog, LoadError> parse(std::string_view text);

  const std::vector<int>* candidates(std::string_view character) const;
  std::optional<std::string> label(int index) const;
  std::optional<std::string> normalizedLabel(int index) const;
  // The reading with its tone as a trailing digit: ˊ ˇ ˋ ˙ become 2 3 4 5, else 1 is added.
  static std::string normalizeBopomofo(std::string_view text);

  // In the order of their first lines.
  std::vector<std::string> chars;
  // Distinct readings in ascending scalar order.
  std::vector<std::string> labels;
  std::unordered_map<std::string, std::vector<int>> candidatesByChar;
  std::unordered_map<std::string, int> charIndex;
};

}  // namespace vantrel
