/*
 * Works through the recordings that still lack a counterparty, has the extractor find one in each
 * summary and stores the answer in the recording's meta. A delayed start, a resume or a retry
 * timer leads to run, which loads the candidates on a background thread, and workThrough then
 * takes them one at a time. runInFlight_ keeps it to one run at a time, and the attempt counts are
 * saved to the state file after each outcome that changes them, so a later run goes on from there.
 * The controller can be destroyed during any co_await, so the coroutines hold a QPointer and check
 * it before they touch a member again.
 */
#include "people/counterparty_backfill_controller.h"

#include <QPointer>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "backend/summary_model.h"
#include "library/model/json_file.h"
#include "library/model/recording_meta.h"
#include "library/model/recording_summary.h"
#include "library/model/storage_locations.h"
#include "platform/concurrency/thread_pool.h"
#include "platform/fs/atomic_file.h"
#include "platform/fs/file_info.h"
#include "platform/json/json_reading.h"
#include "platform/qt/awaitables.h"
#include "platform/qt/observable.h"
#include "platform/text/utf16_fitting.h"
#include "platform/text/whitespace.h"

namespace ostrel {

namespace stdfs = std::filesystem;
using Policy = std::vector<CounterpartyBackfillPolicy::Candidate>;
using StopReason = CounterpartyBackfillStopReason;

namespace {

// Off the main thread: reads the recordings' files only.
Policy loadCandidates(const std::vector<std::pair<std::string, platform::Date>>& recordings,
                      const std::map<std::string, int>& attempts) {
  Policy candidates;
  for (const auto& [id, createdAt] : recordings) {
    CounterpartyBackfillPolicy::Candidate candidate;
    candidate.id = id;
    candidate.createdAt = createdAt;
    // A recording whose meta can't be read still joins the list, with hasSummary and counterparty
    // at their defaults, so the policy gets one candidate for each recording.
    if (const auto meta = readRecordingMeta(id)) {
      // Only looked at, not read: a link is no summary of the recording's.
      const auto summary = platform::fs::FileInfo::of(recordingFileURL(id, recording_files::kSummary));
      candidate.hasSummary = summary && summary->isRegularFile;
      candidate.counterparty = meta->counterparty;
    }
    if (const auto entry = attempts.find(id); entry != attempts.end()) candidate.attempts = entry->second;
    candidates.push_back(std::move(candidate));
  }
  return candidates;
}

}  // namespace

// Working data of one run. attempts and lastFailure start as copies of the saved state and are
// written back whole; stats covers this run alone, while progress_ counts over all candidates. No
// stopReason means the pass got to the end of order.
struct CounterpartyBackfillController::Pass {
  std::vector<std::string> order;
  std::map<std::string, int> attempts;
  std::map<std::string, std::string> lastFailure;
  std::map<std::string, platform::Date> createdAtByID;
  Stats stats;
  std::optional<StopReason> stopReason;
};

CounterpartyBackfillController::CounterpartyBackfillController(CounterpartyExtracting& extractor, platform::Clock& clock,
                                                               Hooks hooks, stdfs::path stateURL, QObject* parent)
    : QObject(parent), extractor_(extractor), clock_(clock), hooks_(std::move(hooks)), stateURL_(std::move(stateURL)) {}

CounterpartyBackfillController::~CounterpartyBackfillController() {
  if (retryTask_) retryTask_->cancel();
}

// A finished run can be resumed if something remains, for instance a recording skipped because it
// was busy. While idle the answer is no, so a sign-in during the first delay doesn't bring the run
// forward.
bool CounterpartyBackfillController::canResume() const {
  switch (phase_.kind) {
    case CounterpartyBackfillPhase::Kind::idle:
    case CounterpartyBackfillPhase::Kind::running: return false;
    case CounterpartyBackfillPhase::Kind::stopped: return true;
    case CounterpartyBackfillPhase::Kind::finished: return progress_ && progress_->remaining() > 0;
  }
  return false;
}

std::optional<std::string> CounterpartyBackfillController::statusText() const {
  if (!progress_) return std::nullopt;
  return CounterpartyBackfillPolicy::progressText(*progress_, phase_, waitingForRecording_);
}

void CounterpartyBackfillController::start() {
  if (started_) return;
  // Set before the test runner check, so a second call does nothing there either.
  started_ = true;
  // Under the test runner the backfill never runs.
  if (std::getenv("XCTestConfigurationFilePath") != nullptr) return;
  startRunTask(kFirstRunDelaySeconds);
}

void CounterpartyBackfillController::startRunTask(double delaySeconds) {
  QPointer<CounterpartyBackfillController> self(this);
  platform::spawn(this, [self, delaySeconds](platform::CancellationToken token) -> QCoro::Task<void> {
    if (delaySeconds > 0) {
      auto pause = platform::sleep(self->clock_, platform::ClockKind::continuous, platform::seconds(delaySeconds), token);
      const bool slept = co_await pause;
      if (!slept || !self) co_return;
    }
    auto running = self->run(token);
    const bool ran = co_await running;
    // run gives false when another run is in flight. That run's own task schedules the retry, and
    // doing it here as well would use up a step of the delay and replace its timer.
    if (ran && self) self->scheduleRetry();
  });
}

void CounterpartyBackfillController::observeSignIn(std::function<bool()> isSignedIn) {
  isSignedIn_ = std::move(isSignedIn);
  signInMayHaveChanged();
}

// Resumes only on a change from signed out to signed in. The first call has no old value and just
// records the present one, so being signed in from the outset triggers nothing.
void CounterpartyBackfillController::signInMayHaveChanged() {
  if (!isSignedIn_) return;
  const bool now = isSignedIn_();
  const std::optional<bool> old = wasSignedIn_;
  wasSignedIn_ = now;
  if (old && !*old && now) resume("signedIn");
}

void CounterpartyBackfillController::resume(const std::string& reason) {
  if (!canResume() || runInFlight_) return;
  log_.info("backfill resume (" + reason + ")");
  // The pending retry has to go before the new run starts, or its timer would fire on top of it.
  // The count goes back to 0, so the delays begin again from the first.
  if (retryTask_) retryTask_->cancel();
  retryTask_.reset();
  retryAttempt_ = 0;
  startRunTask(0);
}

void CounterpartyBackfillController::scheduleRetry() {
  if (phase_.kind != CounterpartyBackfillPhase::Kind::stopped || phase_.reason == StopReason::notSignedIn) {
    // A run stopped for want of a sign-in waits for the sign-in instead.
    retryAttempt_ = 0;
    return;
  }
  // Takes the count from before the increment: the first stop asks for retryDelay(0), the next one
  // in a row for retryDelay(1).
  const std::chrono::seconds delay = CounterpartyBackfillPolicy::retryDelay(retryAttempt_);
  ++retryAttempt_;
  log_.info("backfill retry in " + std::to_string(delay.count()) + "s (" + std::string(rawValue(phase_.reason)) + ")");
  if (retryTask_) retryTask_->cancel();
  QPointer<CounterpartyBackfillController> self(this);
  const double seconds = static_cast<double>(delay.count());
  retryTask_ = platform::spawn(this, [self, seconds](platform::CancellationToken token) -> QCoro::Task<void> {
    auto pause = platform::sleep(self->clock_, platform::ClockKind::continuous, platform::seconds(seconds), token);
    const bool slept = co_await pause;
    // A resume may cancel after the sleep has ended but before this line is reached; the token
    // check keeps the retry from running as well.
    if (!slept || !self || token.isCancelled()) co_return;
    // Let go before the run, because the scheduleRetry after it cancels whatever retryTask_ holds,
    // which would otherwise be this very task.
    self->retryTask_.reset();
    auto running = self->run(token);
    const bool ran = co_await running;
    if (ran && self) self->scheduleRetry();
  });
}

// Gives false only if another run was in flight, true for each run that began, however it ended.
// Every later way out with the controller still alive must clear runInFlight_, or no run could
// start again.
QCoro::Task<bool> CounterpartyBackfillController::run(platform::CancellationToken token) {
  if (runInFlight_) co_return false;
  runInFlight_ = true;
  QPointer<CounterpartyBackfillController> self(this);

  // A state file that can't be read or decoded leaves this empty, so all recordings count as never
  // tried.
  CounterpartyBackfillState state;
  if (auto bytes = platform::fs::AtomicFile::read(stateURL_)) {
    if (auto decoded = CounterpartyBackfillState::decode(*bytes)) state = std::move(decoded).value();
  }
  std::vector<std::pair<std::string, platform::Date>> recordings;
  if (hooks_.recordingsProvider) recordings = hooks_.recordingsProvider();
  // The job gets its own copies of the list and the attempts and touches no member from the
  // background thread.
  auto loading = platform::runOn(platform::ThreadPool::background(),
                                 [recordings, attempts = state.attempts] { return loadCandidates(recordings, attempts); });
  const Policy candidates = co_await loading;
  if (!self) co_return true;

  std::set<std::string> listed;
  for (const auto& entry : recordings) listed.insert(entry.first);
  const std::size_t attemptsBefore = state.attempts.size();
  // Drops the counts of recordings no longer listed; an empty list drops them all. lastFailure is
  // pruned only along with attempts, which is enough since workThrough sets and erases the two
  // together.
  std::erase_if(state.attempts, [&](const auto& entry) { return listed.count(entry.first) == 0; });
  if (state.attempts.size() != attemptsBefore) {
    std::erase_if(state.lastFailure, [&](const auto& entry) { return listed.count(entry.first) == 0; });
    saveState(state.attempts, state.lastFailure);
  }

  Pass pass;
  pass.order = CounterpartyBackfillPolicy::candidateIDs(candidates);
  pass.attempts = state.attempts;
  pass.lastFailure = state.lastFailure;
  for (const auto& [id, createdAt] : recordings) pass.createdAtByID.emplace(id, createdAt);
  // Set before the sign-in check, so that statusText has numbers to show even if the run stops
  // right there.
  setProgress(CounterpartyBackfillPolicy::progress(candidates));

  // Comes before the token check: with nothing to do the run is finished, not stopped for want of
  // a sign-in.
  if (pass.order.empty()) {
    setPhase(CounterpartyBackfillPhase::finished());
    runInFlight_ = false;
    co_return true;
  }
  // A hook that isn't set counts as no token.
  if (!hooks_.tokenAvailable || !hooks_.tokenAvailable()) {
    setPhase(CounterpartyBackfillPhase::stopped(StopReason::notSignedIn));
    runInFlight_ = false;
    co_return true;
  }
  setPhase(CounterpartyBackfillPhase::running());

  auto working = workThrough(pass, token);
  const PassEnd end = co_await working;
  if (!self) co_return true;
  // An interrupted pass sends no telemetry. It ends as stopped, so scheduleRetry tries again
  // later.
  if (end == PassEnd::interrupted) {
    markInterrupted();
    runInFlight_ = false;
    co_return true;
  }
  setWaiting(false);
  setPhase(pass.stopReason ? CounterpartyBackfillPhase::stopped(*pass.stopReason) : CounterpartyBackfillPhase::finished());
  const CounterpartyBackfillProgress now = progress_.value_or(CounterpartyBackfillProgress{});
  // A pass that only skipped recordings, gave up on empty summaries or ran into rate limits has
  // attempted 0 and sends nothing.
  if (pass.stats.attempted >= 1) sendTelemetry(pass.stats, pass.stopReason, now.done, now.total, now.gaveUp);
  log_.info("backfill ended: attempted=" + std::to_string(pass.stats.attempted) +
            " named=" + std::to_string(pass.stats.named) + " failed=" + std::to_string(pass.stats.failed));
  log_.info("backfill ended: skipped=" + std::to_string(pass.stats.skipped) +
            " remaining=" + std::to_string(std::max(0, now.remaining())));
  runInFlight_ = false;
  co_return true;
}

QCoro::Task<CounterpartyBackfillController::PassEnd> CounterpartyBackfillController::workThrough(
    Pass& pass, platform::CancellationToken token) {
  QPointer<CounterpartyBackfillController> self(this);
  // Turns true with the first request that doesn't end the pass. Pacing thus comes between
  // requests only, and recordings passed over without one cost no wait.
  bool didRequest = false;
  // Only an answer sets this back to 0; rejections and rate limits leave it as it is.
  int consecutiveFailures = 0;
  int rateLimitHits = 0;
  const auto bump = [this](int CounterpartyBackfillProgress::*field) {
    CounterpartyBackfillProgress next = progress_.value_or(CounterpartyBackfillProgress{});
    next.*field += 1;
    setProgress(next);
  };
  const auto stop = [&](StopReason reason) {
    pass.stopReason = reason;
    return PassEnd::stopped;
  };

  // The header has no increment: each branch moves position on itself. Waiting for a recording to
  // end and waiting out a rate limit leave it alone, so the same id is tried again.
  for (std::size_t position = 0; position < pass.order.size();) {
    const std::string id = pass.order[position];
    if (hooks_.isRecording && hooks_.isRecording()) {
      setWaiting(true);
      auto pause = platform::sleep(clock_, platform::ClockKind::continuous, platform::seconds(kPacingSeconds), token);
      const bool slept = co_await pause;
      if (!self) co_return PassEnd::interrupted;
      if (!slept) co_return PassEnd::interrupted;
      continue;
    }
    setWaiting(false);
    // Skipped for this pass without using up an attempt. It is not counted as done, so it stays in
    // the remaining number.
    if (hooks_.isBusy && hooks_.isBusy(id)) {
      ++pass.stats.skipped;
      ++position;
      continue;
    }
    // Asked again for each recording, as the sign-in may be lost during the waits.
    if (!hooks_.tokenAvailable || !hooks_.tokenAvailable()) co_return stop(StopReason::notSignedIn);
    const auto meta = readRecordingMeta(id);
    if (!meta) {
      ++pass.stats.skipped;
      ++position;
      continue;
    }
    // Another writer may have set it since the candidates were loaded; that counts as done without
    // a request.
    if (meta->counterparty) {
      bump(&CounterpartyBackfillProgress::done);
      ++position;
      continue;
    }
    const auto summary = RecordingSummary::load(id);
    if (!summary) {
      ++pass.stats.skipped;
      ++position;
      continue;
    }
    // There is nothing to send, so the recording goes straight to the attempt limit without a
    // request. attempted stays as it was.
    if (platform::text::trimWhitespace(summary->markdown).empty()) {
      pass.attempts[id] = CounterpartyBackfillPolicy::kAttemptLimit;
      pass.lastFailure[id] = "emptySummary";
      saveState(pass.attempts, pass.lastFailure);
      ++pass.stats.gaveUp;
      ++pass.stats.failureReasons["emptySummary"];
      bump(&CounterpartyBackfillProgress::gaveUp);
      ++position;
      continue;
    }
    if (didRequest) {
      auto pause = platform::sleep(clock_, platform::ClockKind::continuous, platform::seconds(kPacingSeconds), token);
      const bool slept = co_await pause;
      if (!self || !slept) co_return PassEnd::interrupted;
    }

    const SummaryMeetingInfo info = summaryMeetingInfo(*meta);
    CounterpartyExtractionRequest request;
    // Only the request is cut to the limit. The full markdown is kept, because applyExtraction
    // compares it with the file.
    request.summary = platform::text::prefixFittingUTF16(kSummaryLimitUTF16, summary->markdown);
    request.title = info.title;
    request.attendeeNames = info.attendees;
    request.knownCounterparties = normalizedCounterpartyNames(hooks_.knownNames ? hooks_.knownNames() : std::vector<std::string>{});
    auto extracting = extractor_.extract(std::move(request));
    auto answer = co_await extracting;
    if (!self) co_return PassEnd::interrupted;

    if (answer) {
      ++pass.stats.attempted;
      const auto known = pass.createdAtByID.find(id);
      // Falls back to the date in the meta if the list had none for this id.
      const platform::Date usedAt = known != pass.createdAtByID.end() ? known->second : meta->createdAt;
      switch (applyExtraction(*answer, id, usedAt, summary->markdown)) {
        case Applied::named: ++pass.stats.named; break;
        case Applied::absent: ++pass.stats.absent; break;
        // Counts as neither named nor absent, yet the recording is still marked done below and its
        // failures are forgotten.
        case Applied::notApplied: break;
      }
      pass.attempts.erase(id);
      pass.lastFailure.erase(id);
      saveState(pass.attempts, pass.lastFailure);
      bump(&CounterpartyBackfillProgress::done);
      consecutiveFailures = 0;
      rateLimitHits = 0;
      didRequest = true;
      ++position;
      continue;
    }

    const auto action = CounterpartyBackfillPolicy::classify(answer.error());
    // A stop leaves the recording's attempts and last failure untouched, so it isn't held to blame
    // for a missing sign-in or a service that is down.
    if (const auto* halt = std::get_if<CounterpartyBackfillPolicy::Stop>(&action)) {
      const auto* error = std::get_if<CounterpartyExtractionError>(&answer.error());
      if (error && error->kind == CounterpartyExtractionError::Kind::unauthorized && hooks_.onUnauthorized) {
        hooks_.onUnauthorized();
      }
      co_return stop(halt->reason);
    }
    if (std::holds_alternative<CounterpartyBackfillPolicy::RateLimited>(action)) {
      // The third hit in a row stops the pass: hits one and two raise the count to 1 and 2 and
      // wait, and at the third 2 + 1 >= 3 holds. Any other result in between starts the count
      // again.
      if (rateLimitHits + 1 >= 3) co_return stop(StopReason::rateLimited);
      ++rateLimitHits;
      // With this set, the repeat also goes through the pacing pause, so it comes after
      // kRateLimitWaitSeconds plus kPacingSeconds. The checks at the top of the loop are made
      // again too.
      didRequest = true;
      auto pause =
          platform::sleep(clock_, platform::ClockKind::continuous, platform::seconds(kRateLimitWaitSeconds), token);
      const bool slept = co_await pause;
      if (!self || !slept) co_return PassEnd::interrupted;
      continue;
    }
    if (const auto* rejected = std::get_if<CounterpartyBackfillPolicy::Rejected>(&action)) {
      ++pass.stats.attempted;
      ++pass.stats.gaveUp;
      ++pass.stats.failureReasons[rejected->kind];
      // A rejection goes to the limit at once, whatever the count was, where a failure adds one.
      pass.attempts[id] = CounterpartyBackfillPolicy::kAttemptLimit;
      pass.lastFailure[id] = rejected->kind;
      saveState(pass.attempts, pass.lastFailure);
      bump(&CounterpartyBackfillProgress::gaveUp);
      rateLimitHits = 0;
      didRequest = true;
      ++position;
      continue;
    }
    const auto& failed = std::get<CounterpartyBackfillPolicy::Failed>(action);
    ++pass.stats.attempted;
    ++pass.stats.failed;
    ++pass.stats.failureReasons[failed.kind];
    ++consecutiveFailures;
    // An id without an entry starts at 0, so its first failure gives 1.
    const int n = pass.attempts[id] + 1;
    pass.attempts[id] = n;
    pass.lastFailure[id] = failed.kind;
    saveState(pass.attempts, pass.lastFailure);
    if (n >= CounterpartyBackfillPolicy::kAttemptLimit) {
      ++pass.stats.gaveUp;
      bump(&CounterpartyBackfillProgress::gaveUp);
    }
    // Checked after saveState, so the fifth failure is on disk before the pass stops. Each failure
    // moves on, so the five come from five places in the order.
    if (consecutiveFailures >= 5) co_return stop(StopReason::serverFailures);
    rateLimitHits = 0;
    didRequest = true;
    ++position;
  }
  co_return PassEnd::done;
}

CounterpartyBackfillController::Applied CounterpartyBackfillController::applyExtraction(
    const CounterpartyExtractionResult& result, const std::string& id, platform::Date usedAt,
    const std::string& sentMarkdown) {
  // Loaded again because the summary may have been rewritten during the request; an answer about
  // the old text must not be stored.
  const auto summary = RecordingSummary::load(id);
  if (!summary || summary->markdown != sentMarkdown) return Applied::notApplied;
  // Spares the update when a counterparty is already there. The check inside the update below is
  // the one that decides.
  if (const auto meta = readRecordingMeta(id); meta && meta->counterparty) return Applied::notApplied;

  std::optional<std::string> name;
  if (result.counterparty) {
    if (hooks_.canonicalize) name = hooks_.canonicalize(*result.counterparty);
    // A name that normalises to nothing (blank, white space only) is no counterparty.
    if (!name) name = normalizedCounterpartyName(*result.counterparty);
  }
  // Stored even without a name: the record then says that the question was asked and nobody was
  // found, so later passes take the recording as done.
  const CounterpartyMeta record{name, "llm", result.confidence, clock_.date()};
  // Tells a real change from an update that found a counterparty already in place and left it.
  bool set = false;
  const bool updated = updateRecordingMetaKeepingModificationDate(id, [&](RecordingMeta& meta) {
    if (meta.counterparty) return;
    meta.counterparty = record;
    set = true;
  });
  if (!updated || !set) return Applied::notApplied;
  // Called for an absent name too, since the meta has changed; noteUsed below needs a real name.
  if (hooks_.onApplied) hooks_.onApplied(id);
  if (!name) return Applied::absent;
  if (hooks_.noteUsed) hooks_.noteUsed(*name, usedAt);
  return Applied::named;
}

// Writes both maps whole. A failed write is only logged: the pass goes on with its maps in memory,
// and the next save writes them all again.
void CounterpartyBackfillController::saveState(const std::map<std::string, int>& attempts,
                                               const std::map<std::string, std::string>& lastFailure) {
  const CounterpartyBackfillState state{attempts, lastFailure};
  auto written = writeJSONFile(state.toJson(), stateURL_);
  if (!written) log_.error("backfill state write failed: " + written.error().description());
}

void CounterpartyBackfillController::markInterrupted() {
  setWaiting(false);
  setPhase(CounterpartyBackfillPhase::stopped(StopReason::interrupted));
  log_.info("backfill interrupted");
}

// stats is this pass alone, while done, total and gaveUp cover all candidates, hence both gaveUp
// and gaveUpTotal. With total 10, done 6 and gaveUp 1, remaining is 3; it never goes below 0.
void CounterpartyBackfillController::sendTelemetry(const Stats& stats, std::optional<StopReason> stopReason, int done,
                                                   int total, int gaveUp) {
  JSONValue::Object reasons;
  for (const auto& [kind, count] : stats.failureReasons) reasons[kind] = count;
  JSONValue::Object payload{{"outcome", stopReason ? "stopped" : "finished"},
                            {"total", total},
                            {"done", done},
                            {"attempted", stats.attempted},
                            {"named", stats.named},
                            {"absent", stats.absent},
                            {"failed", stats.failed},
                            {"gaveUp", stats.gaveUp},
                            {"gaveUpTotal", gaveUp},
                            {"skipped", stats.skipped},
                            {"remaining", std::max(0, total - done - gaveUp)},
                            {"failureReasons", std::move(reasons)}};
  if (stopReason) payload["stopReason"] = std::string(rawValue(*stopReason));
  if (hooks_.appendTelemetry) {
    hooks_.appendTelemetry(makeAppTelemetryEvent(telemetry_event_type::kCounterpartyBackfill, clock_.date(), std::move(payload)));
  }
}

void CounterpartyBackfillController::setPhase(CounterpartyBackfillPhase phase) {
  platform::assignIfChanged(this, phase_, phase, &CounterpartyBackfillController::phaseChanged);
}

// workThrough calls this on each turn of its loop, mostly with the value already set.
void CounterpartyBackfillController::setWaiting(bool waiting) {
  platform::assignIfChanged(this, waitingForRecording_, waiting, &CounterpartyBackfillController::waitingForRecordingChanged);
}

void CounterpartyBackfillController::setProgress(CounterpartyBackfillProgress progress) {
  platform::assignIfChanged(this, progress_, std::optional<CounterpartyBackfillProgress>(progress),
                            &CounterpartyBackfillController::progressChanged);
}

}  // namespace ostrel
