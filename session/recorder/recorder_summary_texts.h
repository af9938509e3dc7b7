#pragma once

#include <QObject>

#include "session/shared/summary_texts.h"

namespace ostrel {

// The latest summary run of each stored recording, as the detail screen follows it: a getter,
// a setter that notifies only on a real change, an in-place edit that always notifies and a
// `<name>Changed` signal for each. Main thread.
class RecorderSummaryTexts : public QObject, public SummaryTexts {
  Q_OBJECT

 public:
  explicit RecorderSummaryTexts(QObject* parent = nullptr);
  ~RecorderSummaryTexts() override;

  const Texts& summaryError() const override { return summaryError_; }
  void setSummaryError(Texts value);
  void editSummaryError(const Edit& fn) override;
  const Texts& liveSummaryText() const override { return liveSummaryText_; }
  void editLiveSummaryText(const Edit& fn) override;

 Q_SIGNALS:
  void summaryErrorChanged();
  void liveSummaryTextChanged();

 private:
  Texts summaryError_{};
  Texts liveSummaryText_{};
};

}  // namespace ostrel
