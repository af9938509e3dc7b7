/*
 * Checks when the recorder and its helper objects notify, and what some state changes do besides
 * notifying. A table writes properties twice and compares the number of signals. The other tests
 * end a microphone suspension, and take a start request parked for want of a permission through
 * being blocked, resumed and cleared. A counter sees the signals sent after it is built, so the
 * place where it is created decides which writes are counted.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "capture/mic_capture_session.h"
#include "capture/mic_engine_event.h"
#include "platform/permissions/testing/fake_capture_authorization.h"
#include "platform/testing/qt/run_until_idle.h"
#include "session/recorder/mic_supervision.h"
#include "session/recorder/recorder_notices.h"
#include "session/recorder/recorder_summary_texts.h"
#include "session/recorder/recording_edits.h"
#include "session/recorder/recording_run.h"
#include "session/tests/recorder_test_support.h"

namespace ostrel {
namespace {

using Recorder = RecorderViewModel;
using testing::SignalCounter;

using ObservedProperties = testing::RecorderTest;

// Each case writes a value and then writes again; `notifications` counts both writes.
TEST_F(ObservedProperties, AWriteNotifiesByTheKindOfItsValue) {
  Recorder& r = *recorder;
  // Not a number compares unequal even to itself, so writing it twice counts as two changes.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The sender of each case: the recorder, the edits of its recording or its summary texts.
  const auto on = [](auto* sender, auto signal) {
    return [sender, signal] { return std::make_unique<SignalCounter>(sender, signal); };
  };
  RecordingEdits& edits = r.edits();
  RecorderSummaryTexts& texts = r.summaryTexts();
  // The rows share one recorder and run in order, so a row starts from the values left by those
  // before it. A count of 1 means the second write was found equal and stayed silent, and 0 means
  // the value was there from the start. A count of 2 means that the values differ, as with
  // reordered terms, or that the write notifies without comparing, as with the in-place edit and
  // the pending-start holder.
  const struct Case {
    const char* what;
    std::function<std::unique_ptr<SignalCounter>()> counter;
    std::function<void()> first, second;
    int notifications;
  } cases[] = {
      {"an equal but separately built text", on(&edits, &RecordingEdits::currentContextNotesChanged),
       [&] { edits.setCurrentContextNotes(std::string("議事") + "録"); }, [&] { edits.setCurrentContextNotes("議事録"); }, 1},
      {"an absent title twice", on(&r, &Recorder::currentTitleChanged), [&] { r.setCurrentTitle(std::nullopt); },
       [&] { r.setCurrentTitle(std::nullopt); }, 0},
      {"the same terms in another order", on(&edits, &RecordingEdits::currentContextTermsChanged),
       [&] { edits.setCurrentContextTerms({"a", "b"}); }, [&] { edits.setCurrentContextTerms({"b", "a"}); }, 2},
      {"not a number is never equal", on(&r, &Recorder::elapsedChanged), [&] { r.setElapsed(nan); },
       [&] { r.setElapsed(nan); }, 2},
      // Follows the case above: the elapsed time is not a number before it.
      {"zero equals minus zero", on(&r, &Recorder::elapsedChanged), [&] { r.setElapsed(0.0); },
       [&] { r.setElapsed(-0.0); }, 1},
      {"an equal map", on(&texts, &RecorderSummaryTexts::summaryErrorChanged),
       [&] { texts.setSummaryError({{"x", "失敗"}}); }, [&] { texts.setSummaryError({{"x", "失敗"}}); }, 1},
      {"an in-place edit that changes nothing", on(&texts, &RecorderSummaryTexts::summaryErrorChanged),
       [&] { texts.editSummaryError([](auto&) {}); }, [&] { texts.editSummaryError([](auto&) {}); }, 2},
      {"an equal pending-start holder", on(&r, &Recorder::pendingStartRequestStoreChanged),
       [&] { r.setPendingStartRequestStore({}); }, [&] { r.setPendingStartRequestStore({}); }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto counter = c.counter();
    c.first();
    c.second();
    EXPECT_EQ(counter->count(), c.notifications);
  }
}

TEST_F(ObservedProperties, EndingAMicSuspensionWithoutANoticeIsSilentButStillCancelsTheGiveUp) {
  const std::string id = folderID(2);
  recorder->setCurrentID(id);
  recorder->setPhase(RecorderPhase::recording);
  MicSupervision& supervision = recorder->micSupervision();
  supervision.handleMicEvent(id, MicEngineEvent{MicEngineEvent::Suspended{MicCaptureFailureContext{}, 12.0}});
  // A copy of the handle is needed because clearing the suspension drops the one held by the
  // supervision. The copy still tells whether the task was cancelled.
  const auto giveUp = supervision.giveUpWatch();
  ASSERT_TRUE(giveUp);
  ASSERT_TRUE(supervision.suspendedSince());
  ASSERT_TRUE(supervision.lastSuspendFailure());
  // The episode without its notice.
  recorder->notices().setMicSuspendedNotice(std::nullopt);
  // Created after the notice was removed, so that removal is not counted and the 0 below belongs
  // to clearMicSuspension alone.
  SignalCounter notice(&recorder->notices(), &RecorderNotices::changed);
  supervision.clearMicSuspension();
  EXPECT_EQ(notice.count(), 0);
  EXPECT_TRUE(giveUp->isCancelled());
  EXPECT_FALSE(supervision.giveUpWatch());
  EXPECT_FALSE(supervision.suspendedSince());
  EXPECT_FALSE(supervision.lastSuspendFailure());

  // Setting the text and clearing it notify once each, which takes the counter from 0 to 2. The
  // second clearing finds no suspension, yet it still removes the notice.
  recorder->notices().setMicSuspendedNotice(std::string("マイクが一時停止しています"));
  recorder->micSupervision().clearMicSuspension();
  EXPECT_EQ(notice.count(), 2);
  EXPECT_FALSE(recorder->notices().micSuspendedNotice());
}

TEST_F(ObservedProperties, AParkedStartIsActionableOnlyWhileIdleAndIsDroppedOrResumed) {
  using platform::permissions::CaptureAuthorizationStatus;
  auto authorization =
      std::make_shared<platform::permissions::FakeCaptureAuthorization>(CaptureAuthorizationStatus::denied);
  recorder->run().captureAuthorization = authorization;
  // Two obstacles are set up. The missing screen recording permission parks the start first, and
  // the denied microphone ends it once it is resumed. This flag stays false throughout, so the
  // resumed start gets further because it does not park twice, not because the permission was
  // given.
  screenRecordingGranted = false;
  int parked = 0;
  recorder->hooks.onScreenRecordingPermissionMissing = [&] { ++parked; };
  QCoro::waitFor(recorder->start(std::nullopt, SystemAudioStartMode::afterBrowserMicActive, StartOrigin::user, false, true));
  ASSERT_EQ(parked, 1);
  ASSERT_TRUE(recorder->hasActionablePendingStartRequest());

  // A running start and the finalizing phase each make the request not actionable, but neither
  // drops it. Back at idle with no start running, the same request can be resumed.
  recorder->setIsStarting(true);
  EXPECT_FALSE(recorder->hasActionablePendingStartRequest());
  QCoro::waitFor(recorder->resumePendingStartRequest());
  EXPECT_TRUE(recorder->pendingStartRequestStore().request) << "nothing is taken while a start runs";
  recorder->setIsStarting(false);
  recorder->setPhase(RecorderPhase::finalizing);
  EXPECT_FALSE(recorder->hasActionablePendingStartRequest());
  recorder->setPhase(RecorderPhase::idle);

  // Resumed, the start does not park again: it runs on to the microphone refusal.
  SignalCounter holder(recorder.get(), &Recorder::pendingStartRequestStoreChanged);
  // Resuming takes the request out of its holder, so at least one notification is due; the exact
  // number is left open.
  QCoro::waitFor(recorder->resumePendingStartRequest());
  EXPECT_EQ(parked, 1);
  EXPECT_GE(holder.count(), 1);
  EXPECT_FALSE(recorder->pendingStartRequestStore().request);
  EXPECT_EQ(recorder->lastError(),
            "マイクへのアクセスが許可されていません。サウンド設定でマイクを許可してください。");

  // Clearing notifies even when nothing is held.
  SignalCounter cleared(recorder.get(), &Recorder::pendingStartRequestStoreChanged);
  // The holder is already empty after the resume. The write still notifies because this property
  // is not compared with its old value, the same rule as in the last row of the table above.
  recorder->clearPendingStartRequest();
  EXPECT_EQ(cleared.count(), 1);
}

}  // namespace
}  // namespace ostrel
