/*
 * Lets a test play the app services around the library list: it sets the values the list reads,
 * then looks at the calls the list made. The three methods that emit a signal store the new state
 * first, so a slot that reads it back sees the new value. Fields written directly, such as
 * `playing` or `signedIn`, announce nothing.
 */
#pragma once

#include <functional>

#include "ui/library/library_list_environment.h"

namespace ostrel::testing {

// The recorder, playback, session and backfill as plain fields; calls are recorded.
class FakeLibraryListEnvironment : public LibraryListEnvironment {
 public:
  RecorderPhase phase() const override { return phase_; }
  double elapsed() const override { return elapsed_; }
  long long drivePublishVersion() const override { return drivePublishVersion_; }
  void renameRecording(const std::string& id, const std::string& typed) override { renames.push_back({id, typed}); }
  QCoro::Task<platform::Result<std::string, std::string>> completeMergeCommit(std::string id) override {
    // The request is noted before the result is made, so a `mergeResult` callback already finds
    // its own id in the list.
    mergeRequests.push_back(id);
    co_return mergeResult(id);
  }
  void importAudioFiles(const std::vector<std::string>& paths) override { imports.push_back(paths); }
  void setLastError(const std::string& text) override { lastError = text; }
  bool isPlaying() const override { return playing; }
  void play() override {
    ++plays;
    // The flag flips at once, so two toggles in a row count one play and one pause.
    playing = true;
  }
  void pause() override {
    ++pauses;
    playing = false;
  }
  bool isSignedIn() const override { return signedIn; }
  std::optional<CounterpartyBackfillProgress> backfillProgress() const override { return progress; }
  CounterpartyBackfillPhase backfillPhase() const override { return backfillPhase_; }
  bool backfillWaitingForRecording() const override { return waiting; }

  void setPhase(RecorderPhase phase) {
    phase_ = phase;
    Q_EMIT phaseChanged();
  }
  void setBackfill(std::optional<CounterpartyBackfillProgress> value, CounterpartyBackfillPhase phase) {
    progress = value;
    backfillPhase_ = phase;
    Q_EMIT backfillChanged();
  }
  void bumpDrivePublishVersion() {
    ++drivePublishVersion_;
    Q_EMIT drivePublishVersionChanged();
  }

  RecorderPhase phase_ = RecorderPhase::idle;
  double elapsed_ = 0;
  long long drivePublishVersion_ = 0;
  std::vector<std::pair<std::string, std::string>> renames;
  std::vector<std::string> mergeRequests;
  // Succeeds with the id it was given unless a test replaces it, for instance to fail or to look
  // at the list in the middle of a merge.
  std::function<platform::Result<std::string, std::string>(const std::string&)> mergeResult =
      [](const std::string& id) -> platform::Result<std::string, std::string> { return id; };
  std::vector<std::vector<std::string>> imports;
  // Stays nullopt until the first report, which keeps "no error" apart from an empty text.
  std::optional<std::string> lastError;
  bool playing = false;
  int plays = 0;
  int pauses = 0;
  bool signedIn = true;
  std::optional<CounterpartyBackfillProgress> progress;
  CounterpartyBackfillPhase backfillPhase_;
  bool waiting = false;
};

}  // namespace ostrel::testing
