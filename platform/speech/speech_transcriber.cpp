/*
 * Settles which locales transcription is offered for: a requested tag is matched by its language
 * alone to one of two fixed locales, and an inventory then narrows those two to the ones with
 * installed assets.
 */
#include "platform/speech/speech_transcriber.h"

#include <algorithm>
#include <cctype>

#include "platform/speech/asset_inventory.h"

namespace platform::speech {

SpeechTranscriber::SpeechTranscriber(std::string locale, std::vector<ReportingOption> reportingOptions,
                                     std::vector<AttributeOption> attributeOptions)
    : locale_(std::move(locale)), reportingOptions_(std::move(reportingOptions)),
      attributeOptions_(std::move(attributeOptions)) {}

std::optional<std::string> SpeechTranscriber::supportedLocale(std::string_view equivalentTo) {
  std::string language;
  // Region and script play no part: "EN_gb" is cut to "en" and gives "en-US", while "eng" or an
  // empty tag matches nothing.
  for (char c : equivalentTo) {
    if (c == '_' || c == '-') break;
    // The cast matters because std::tolower is undefined for a negative char other than EOF, which
    // a non-ASCII byte can be.
    language += char(std::tolower(static_cast<unsigned char>(c)));
  }
  if (language == "ja") return "ja-JP";
  if (language == "en") return "en-US";
  return std::nullopt;
}

std::vector<std::string> SpeechTranscriber::supportedLocales() { return {"ja-JP", "en-US"}; }

std::vector<std::string> SpeechTranscriber::installedLocales(const AssetInventory& inventory) {
  std::vector<std::string> installed;
  for (const auto& locale : supportedLocales()) {
    if (inventory.status(locale) == AssetInventory::Status::installed) installed.push_back(locale);
  }
  return installed;
}

bool SpeechTranscriber::reportsVolatileResults() const {
  return std::find(reportingOptions_.begin(), reportingOptions_.end(), ReportingOption::volatileResults) !=
         reportingOptions_.end();
}

}  // namespace platform::speech
