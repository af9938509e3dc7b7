#pragma once

#include <algorithm>
#include <cstddef>
#include <set>
#include <string>
#include <vector>

namespace vantrel {

// The Levenshtein distance between two UTF-8 texts' code points, over the reference's length;
// the code points in `ignored` (spaces, punctuation) are left out of both first.
inline double characterErrorRate(const std::string& reference, const std::string& hypothesis,
                                 const std::set<std::string>& ignored = {}) {
  auto points = [&](const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size();) {
      const auto lead = static_cast<unsigned char>(text[i]);
      const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      std::string point = text.substr(i, length);
      i += length;
      if (!ignored.count(point)) out.push_back(std::move(point));
    }
    return out;
  };
  const auto a = points(reference), b = points(hypothesis);
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return a.empty() ? 0.0 : double(row[b.size()]) / double(a.size());
}

}  // namespace vantrel
