#pragma once

#include <QPointer>

#include <functional>
#include <string>
#include <vector>

#include "app/change_watch.h"
#include "ui/library/library_list_environment.h"

namespace ostrel {

class BackendSession;
class CounterpartyBackfillController;
class MixedPlaybackController;
class RecorderPublishing;
class RecordingHolds;

// The library list's view of the recorder (its run, its operations and its publishing), the
// main window's playback, the backend session and the counterparty backfill. The recorder's
// holds and publishing are held weakly; they go with the recorder, and once they have gone its
// operations do nothing.
class RecorderLibraryAdapter : public LibraryListEnvironment {
  Q_OBJECT

 public:
  // What the list reads of the recording run.
  struct Recording {
    std::function<RecorderPhase()> phase;
    std::function<double()> elapsed;
    std::function<void(const std::string&)> setLastError;
    ChangeWatch watchPhase;
    ChangeWatch watchElapsed;
  };

  // The recorder's operations on stored recordings that it does not have itself.
  struct Operations {
    std::function<void(const std::string& id, const std::string& typed)> renameRecording;
    std::function<void(const std::vector<std::string>& paths)> importAudioFiles;
  };

  RecorderLibraryAdapter(Recording recording, RecordingHolds& busy, RecorderPublishing& publishing,
                         MixedPlaybackController& playback, BackendSession& session,
                         CounterpartyBackfillController& backfill, Operations operations, QObject* parent = nullptr);

  RecorderPhase phase() const override;
  double elapsed() const override;
  long long drivePublishVersion() const override;
  void renameRecording(const std::string& id, const std::string& typed) override;
  QCoro::Task<platform::Result<std::string, std::string>> completeMergeCommit(std::string id) override;
  void importAudioFiles(const std::vector<std::string>& paths) override;
  void setLastError(const std::string& text) override;

  bool isPlaying() const override;
  void play() override;
  void pause() override;

  bool isSignedIn() const override;

  std::optional<CounterpartyBackfillProgress> backfillProgress() const override;
  CounterpartyBackfillPhase backfillPhase() const override;
  bool backfillWaitingForRecording() const override;

 private:
  Recording recording_;
  QPointer<RecordingHolds> busy_;
  QPointer<RecorderPublishing> publishing_;
  MixedPlaybackController& playback_;
  BackendSession& session_;
  CounterpartyBackfillController& backfill_;
  Operations operations_;
};

}  // namespace ostrel
