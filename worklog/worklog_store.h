/*
 * Keeps the shown week, its plan, the user's selection and the running request together as one
 * observable object. Calls such as load() and registerPlan() come in from outside, while results
 * enter through planArrived, registrationArrived and requestFailed, which take the generation of
 * the request they answer. Listeners get signals without values and read the new state from the
 * getters.
 */
#pragma once

#include <QObject>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "backend/backend_session.h"
#include "backend/backend_worklog_client.h"
#include "platform/clock/clock.h"
#include "platform/qt/task_handle.h"
#include "worklog/worklog_memory.h"
#include "worklog/worklog_review.h"
#include "worklog/worklog_week.h"

namespace ostrel {

// The one object behind the work-log screen, on the main thread: the week shown, its
// plan, the check marks, the calendar-write consent and the registration. Every failure
// ends in a phase with one Japanese sentence.
class WorklogStore : public QObject {
  Q_OBJECT

 public:
  // One flat struct serves all kinds, and kind decides which of the other fields carry meaning.
  // The factories fill just the fields that belong to their kind, so build phases through them.
  // Equality covers every field: two review phases with different plans are unequal.
  struct Phase {
    enum class Kind { needsConsent, review, registering, done, failed, idle, consenting, loading };
    // idle() returns {} and relies on this default. Since idle is not the first enumerator, a
    // Phase without it would start as needsConsent.
    Kind kind = Kind::idle;
    bool deniedOnce = false;           // needsConsent
    std::optional<WorklogPlan> plan;   // review, registering, done
    std::optional<WorklogOutcome> outcome;  // done
    std::string message;               // failed
    bool operator==(const Phase&) const = default;

    static Phase idle() { return {}; }
    static Phase loading() { return {Kind::loading}; }
    static Phase consenting() { return {Kind::consenting}; }
    static Phase needsConsent(bool deniedOnce) { return {Kind::needsConsent, deniedOnce}; }
    static Phase review(WorklogPlan plan) { return {Kind::review, false, std::move(plan)}; }
    static Phase registering(WorklogPlan plan) { return {Kind::registering, false, std::move(plan)}; }
    // The parameters put the outcome first, but the braces must follow the field order, where plan
    // precedes outcome.
    static Phase done(WorklogOutcome outcome, WorklogPlan plan) {
      return {Kind::done, false, std::move(plan), std::move(outcome)};
    }
    // message is the last field, so the ones before it are spelled out. A field inserted earlier
    // in the struct would shift these positional lists.
    static Phase failed(std::string message) { return {Kind::failed, false, std::nullopt, std::nullopt, std::move(message)}; }
  };

  using RecordingsProvider = std::function<std::vector<WorklogRecording>(const WorklogWeek::Interval&)>;
  using GrantCalendarWrite = std::function<QCoro::Task<bool>()>;

  WorklogStore(WorklogAPI& client, BackendSession& backendSession, RecordingsProvider recordingsProvider,
               GrantCalendarWrite grantCalendarWrite, platform::Clock& clock, WorklogMemory memory,
               QObject* parent = nullptr);

  // The getters below that return references point into the store, so copy a value that must
  // survive a later change of state.
  const Phase& phase() const { return phase_; }
  const WorklogWeek& week() const { return week_; }
  const WorklogSelection& selection() const { return selection_; }
  const std::vector<WorklogRecording>& planRecordings() const { return planRecordings_; }
  const std::optional<platform::Date>& loadedAt() const { return loadedAt_; }
  const std::optional<std::string>& loadedAccount() const { return loadedAccount_; }
  bool consentJustGranted() const { return consentJustGranted_; }
  bool hasRequestInFlight() const { return inFlight_.has_value(); }

  void refresh();
  void load();
  void show(const WorklogWeek& week);
  void registerPlan();
  void toggle(const std::string& key);
  QCoro::Task<void> grantConsent();
  void leave();
  // The screen's own transitions: a dismissed consent sheet, and back from done to review.
  void setPhase(Phase phase);

  WorklogChanges changes() const;
  std::vector<WorklogDay> days() const;
  long long weekItemCount() const;
  long long weekMinutes() const;
  bool canShowNextWeek() const;

  static std::string message(const WorklogFailure& failure);

 Q_SIGNALS:
  // Phase, week, selection and load time have a signal each. planRecordings(), loadedAccount(),
  // consentJustGranted() and hasRequestInFlight() have none of their own.
  void phaseChanged();
  void weekChanged();
  void selectionChanged();
  void loadedAtChanged();

 private:
  const WorklogPlan* planOfPhase() const;
  void setWeek(WorklogWeek week);
  void setSelection(WorklogSelection selection);
  void setPlanRecordings(std::vector<WorklogRecording> recordings);
  void setLoadedAt(std::optional<platform::Date> date);
  std::optional<std::string> signedInEmail() const;
  void keepInFlight(const platform::TaskHandle& task, long long generation);

  // The week is passed in with the result because week_ can be changed through show().
  void planArrived(long long generation, const WorklogWeek& week, WorklogPlan plan);
  void registrationArrived(long long generation, const WorklogWeek& week, const WorklogChanges& changes,
                           WorklogRegisterResult result);
  void requestFailed(long long generation, const WorklogFailure& failure);

  // The client, session and clock are held by reference, so their owners must keep them alive as
  // long as the store.
  WorklogAPI& client_;
  BackendSession& backendSession_;
  RecordingsProvider recordingsProvider_;
  GrantCalendarWrite grantCalendarWrite_;
  platform::Clock& clock_;
  WorklogMemory memory_;

  Phase phase_;
  // WorklogWeek has no default constructor, so the store's constructor must initialise this
  // explicitly. clock_ is declared earlier and is already bound by then.
  WorklogWeek week_;
  WorklogSelection selection_;
  std::vector<WorklogRecording> planRecordings_;
  std::optional<platform::Date> loadedAt_;

  bool consentJustGranted_ = false;
  long long generation_ = 0;
  std::optional<platform::TaskHandle> inFlight_;
  std::optional<std::string> loadedAccount_;
};

}  // namespace ostrel
