/*
 * Splits text into grapheme clusters so that the edit distance counts characters rather than
 * bytes.
 */
#include "vantrel/shared/string_utils.h"

#include "platform/text/graphemes.h"
#include "platform/text/normalization.h"

namespace vantrel::StringUtils {

std::vector<std::string> characters(std::string_view utf8) {
  std::vector<std::string> out;
  for (std::string_view cluster : platform::text::Graphemes::split(utf8)) {
    // Without this, an e followed by a combining acute accent would differ from the single
    // composed letter.
    out.push_back(platform::text::Normalization::nfc(cluster));
  }
  return out;
}

int levenshteinDistance(std::string_view a, std::string_view b) {
  return levenshteinDistance(characters(a), characters(b));
}

}  // namespace vantrel::StringUtils
