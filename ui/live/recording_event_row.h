#pragma once

#include <QObject>
#include <QString>
#include <QTimeZone>
#include <QVariantList>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backend/calendar_service.h"
#include "library/model/linked_event_snapshot.h"
#include "platform/core/date.h"

namespace ostrel {

// The one-line row of a stored recording's calendar event with its relink popover.
class RecordingEventRowModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString label READ label NOTIFY changed)
  Q_PROPERTY(bool signedIn READ signedIn NOTIFY changed)
  Q_PROPERTY(QString changeHelp READ changeHelp NOTIFY changed)
  Q_PROPERTY(bool showPopover READ showPopover NOTIFY changed)
  Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
  Q_PROPERTY(QString loadError READ loadErrorText NOTIFY changed)
  Q_PROPERTY(bool rejected READ rejected NOTIFY changed)
  Q_PROPERTY(QVariantList candidateRows READ candidateRows NOTIFY changed)

 public:
  struct Recording {
    std::string id;
    platform::Date createdAt;
    double duration = 0;
  };
  using Fetch = std::function<QCoro::Task<CalendarResult>(platform::Date from, platform::Date to)>;
  // The recorder's relink of a stored recording; none unlinks. False when refused.
  using Relink = std::function<bool(const std::string& id, const std::optional<CalendarEvent>& event)>;

  static constexpr double kMarginSeconds = 7200;
  static constexpr double kMaxWindowSeconds = 259140;

  RecordingEventRowModel(Fetch fetch, Relink relink, QTimeZone zone, QObject* parent = nullptr);

  // A new recording resets the row.
  void setRecording(Recording recording, std::optional<LinkedEventSnapshot> linked);
  void setSignedIn(bool value);
  void setOnRelinked(std::function<void()> fn) { onRelinked_ = std::move(fn); }

  // The window a load asks for: 2 h before the start to 2 h after the end, at most
  // 259140 s around its centre.
  static std::pair<platform::Date, platform::Date> fetchWindow(platform::Date start, double duration);
  // "予定：なし" or "予定：" + title + " " + start "–" end.
  static std::string label(const std::optional<LinkedEventSnapshot>& linked, const QTimeZone& zone);

  QString label() const;
  bool signedIn() const { return signedIn_; }
  QString changeHelp() const;
  bool showPopover() const { return showPopover_; }
  bool isLoading() const { return isLoading_; }
  const std::optional<std::string>& loadError() const { return loadError_; }
  QString loadErrorText() const { return loadError_ ? QString::fromStdString(*loadError_) : QString(); }
  bool rejected() const { return rejected_; }
  const std::vector<CalendarEvent>& candidates() const { return candidates_; }
  // Each candidate's entry text and checkmark.
  QVariantList candidateRows() const;

  // "変更": opens the popover and loads.
  Q_INVOKABLE void change();
  Q_INVOKABLE void closePopover();
  Q_INVOKABLE void reloadCandidates();
  Q_INVOKABLE void relinkCandidate(int index);
  Q_INVOKABLE void unlink();
  void relink(const std::optional<CalendarEvent>& event);

 Q_SIGNALS:
  void changed();

 private:
  Fetch fetch_;
  Relink relink_;
  QTimeZone zone_;
  std::function<void()> onRelinked_;
  Recording recording_;
  std::optional<LinkedEventSnapshot> linked_;
  bool signedIn_ = false;
  bool showPopover_ = false;
  bool isLoading_ = false;
  std::vector<CalendarEvent> candidates_;
  std::optional<std::string> loadError_;
  bool rejected_ = false;
  std::int64_t loadGeneration_ = 0;
};

class AppState;
class CustomerStore;
class RecordingIndex;

// The link from a recording to its predecessor of the same series or counterparty.
namespace PreviousRecordingLink {
enum class Match { series, counterparty };
struct Texts {
  std::string label;  // prefix, date label, title, " →"
  std::string help;
  bool operator==(const Texts&) const = default;
};
Texts texts(Match match, const std::string& dateLabel, const std::string& title);

// The roster's name for a counterparty, none when the name normalises to nothing or no
// customer matches (the finder then keeps the name itself).
std::optional<std::string> canonicalCounterpartyName(const std::string& name, const CustomerStore& customers);

struct Link {
  std::string id;
  Match match = Match::series;
  Texts texts;
  bool operator==(const Link&) const = default;
};
// None when the library finds no predecessor or no index row carries it.
std::optional<Link> previousRecording(const RecordingIndex& index, const CustomerStore& customers,
                                      const std::string& recordingID, platform::Date now);
// Shows the predecessor in the main window.
void open(AppState& appState, const RecordingIndex& index, const std::string& predecessorID);
}  // namespace PreviousRecordingLink

}  // namespace ostrel
