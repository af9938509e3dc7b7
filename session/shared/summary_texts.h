#pragma once

#include <functional>
#include <map>
#include <string>

namespace ostrel {

// The latest summary run of each stored recording as the detail screen shows it: its failure
// message and the text it streamed, by recording. Work that replaces a recording's transcript
// or labels drops both. The recorder keeps them.
class SummaryTexts {
 public:
  using Texts = std::map<std::string, std::string>;
  using Edit = std::function<void(Texts&)>;

  virtual ~SummaryTexts() = default;
  virtual const Texts& summaryError() const = 0;
  virtual void editSummaryError(const Edit& fn) = 0;
  virtual const Texts& liveSummaryText() const = 0;
  virtual void editLiveSummaryText(const Edit& fn) = 0;

 protected:
  SummaryTexts() = default;
  SummaryTexts(const SummaryTexts&) = default;
  SummaryTexts& operator=(const SummaryTexts&) = default;
};

}  // namespace ostrel
