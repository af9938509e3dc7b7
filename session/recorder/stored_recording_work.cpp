/*
 * Ties the work on stored recordings to the services it uses; construction starts no task or
 * timer.
 */
#include "session/recorder/stored_recording_work.h"
#include "library/recording_holds.h"

namespace ostrel {

// The session, drive store, holds and clock are kept as references and must outlive this object;
// the budget is shared with running jobs.
StoredRecordingWork::StoredRecordingWork(Library library, BackendSession& backendSession,
                                         DriveStoreService& driveStore, RecordingHolds& busy,
                                         platform::Clock& clock, Recorder recorder,
                                         std::shared_ptr<platform::ThreadBudget> budget, QObject* parent)
    : QObject(parent),
      library_(library),
      backendSession_(backendSession),
      driveStore_(driveStore),
      busy_(busy),
      clock_(clock),
      recorder_(std::move(recorder)),
      budget_(std::move(budget)) {}

}  // namespace ostrel
