#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::StringUtils {

// Edit distance with unit insertions, deletions and substitutions (no transpositions), over
// the full (m + 1) x (n + 1) table.
template <typename T>
int levenshteinDistance(const std::vector<T>& a, const std::vector<T>& b) {
  const size_t m = a.size();
  const size_t n = b.size();
  if (m == 0) return static_cast<int>(n);
  if (n == 0) return static_cast<int>(m);
  std::vector<std::vector<int>> d(m + 1, std::vector<int>(n + 1));
  for (size_t i = 0; i <= m; ++i) d[i][0] = static_cast<int>(i);
  for (size_t j = 0; j <= n; ++j) d[0][j] = static_cast<int>(j);
  for (size_t i = 1; i <= m; ++i) {
    for (size_t j = 1; j <= n; ++j) {
      int substitution = d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, substitution});
    }
  }
  return d[m][n];
}

// The user-perceived characters of UTF-8 text, each in its canonical composed form, so that
// canonically equal characters compare equal.
std::vector<std::string> characters(std::string_view utf8);

// Texts compare character by character (grapheme clusters, canonically equal ones equal).
int levenshteinDistance(std::string_view a, std::string_view b);

}  // namespace vantrel::StringUtils
