#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/concurrency/channel.h"
#include "platform/speech/transcriber_result.h"

namespace platform::speech {

class AssetInventory;
class RecognitionEngine;

// The transcriber module of an analyzer: one locale, its results as a stream that ends with
// an error when the engine fails.
class SpeechTranscriber {
 public:
  enum class ReportingOption { volatileResults };
  enum class AttributeOption { audioTimeRange, transcriptionConfidence };

  SpeechTranscriber(std::string locale, std::vector<ReportingOption> reportingOptions,
                    std::vector<AttributeOption> attributeOptions);

  // "ja", "ja_JP", "ja-JP" → "ja-JP"; "en", "en-US", "en-GB" → "en-US"; else nothing.
  static std::optional<std::string> supportedLocale(std::string_view equivalentTo);
  static std::vector<std::string> supportedLocales();
  // The supported locales whose assets `inventory` finds installed and verified.
  static std::vector<std::string> installedLocales(const AssetInventory& inventory);

  const std::string& locale() const { return locale_; }
  bool reportsVolatileResults() const;
  Channel<TranscriberResult>& results() { return *results_; }
  const std::shared_ptr<Channel<TranscriberResult>>& resultChannel() const { return results_; }

 private:
  std::string locale_;
  std::vector<ReportingOption> reportingOptions_;
  std::vector<AttributeOption> attributeOptions_;
  std::shared_ptr<Channel<TranscriberResult>> results_ = std::make_shared<Channel<TranscriberResult>>();
};

}  // namespace platform::speech
