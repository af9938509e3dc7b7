#pragma once

#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include <optional>
#include <string>

#include "library/model/continuation_candidate.h"

namespace platform {
class Clock;
}

namespace platform::notify {
class NotificationCenter;
}

namespace ostrel {

class ContinuationState;
class RecorderPublishing;
class SessionNotices;

// Whether a recording planned as the continuation of an earlier one is merged into it, from
// the evidence gathered while it was recorded.
namespace ContinuationJudgement {

inline constexpr const char* kAbandonReason = "no meet evidence";
inline constexpr const char* kAbandonNotice =
    "Meet への参加を確認できなかったため、別の記録として保存しました。同じ会議なら「前の録音と結合」でまとめられます";

struct Evidence {
  bool captionSeen = false;         // a caption of the candidate's meeting arrived
  bool speakerEverAudible = false;  // the far end was audible at some moment
  bool leftBeforeStart = false;     // the user had left that meeting before the start
  bool meetCodeSwitched = false;    // the recording moved to another meeting
};

struct Decision {
  ContinuationVerdict verdict = ContinuationVerdict::merge;
  ContinuationMode mode = ContinuationMode::confirmed;
  bool operator==(const Decision&) const = default;
};

// A plan judged with the mode off counts as provisional only when it was joined
// automatically; a provisional plan needs caption or far-end evidence and no counter-evidence.
Decision decide(ContinuationMode mode, const std::optional<std::string>& origin, const Evidence& evidence);

// What a judgement reads and tells.
struct Dependencies {
  ContinuationState& state;
  SessionNotices& notices;
  platform::Clock& clock;
  RecorderPublishing& publishing;
  platform::notify::NotificationCenter& notifications;
  // What keeps the notices; the abandon notice is posted only while it is still there.
  QPointer<QObject> noticesOwner;
};

// Judges the source's plan (nothing without one) with the continuation origin of the source's
// record: records the verdict, logs and reports it, withdraws the provisional notification
// and gives the plan up on `abandon`.
QCoro::Task<void> judgeContinuation(Dependencies with, std::string sourceID, bool speakerEverAudible,
                                    std::optional<std::string> origin);

}  // namespace ContinuationJudgement
}  // namespace ostrel
