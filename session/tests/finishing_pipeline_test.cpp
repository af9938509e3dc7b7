/*
 * Runs the finishing of a stopped recording from its live services to the saved transcript, the
 * recorded outcome, the speaker labels and the automatic summary. Scripted sessions supply the
 * live finals, and a replaceable step answers requests for stretches of the stored tracks and
 * notes each one, so the tests check both what was saved and what was asked for. Most tests call
 * the pipeline directly; one goes through the recorder's stop hand-over. A last group of cases
 * covers the title a recording takes from its calendar event at the stop.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library/recording_holds.h"
#include "platform/qt/awaitables.h"
#include "platform/testing/qt/await_task.h"
#include "platform/testing/qt/run_until_idle.h"
#include "session/finishing/finishing_pipeline.h"
#include "session/recorder/recorder_continuation.h"
#include "session/recorder/recorder_document_runs.h"
#include "session/recorder/recording_linkage.h"
#include "session/recorder/recording_road.h"
#include "session/recorder/recording_run.h"
#include "session/tests/publishing_test_support.h"
#include "transcription/live/live_transcript.h"
#include "transcription/live/transcription_service.h"
#include "transcription/transcription_observer.h"

namespace ostrel {
namespace {

using platform::testing::awaitTask;
using testing::RecordingFinishingSteps;

// A session whose finalisation gives fixed segments or fails, after an optional hook; one that
// waits for its caller to cut it short, and one that decoded only up to a point.
struct ScriptedSession : TranscribingSession {
  std::vector<TranscriptSegment> finals;
  // When set, finalizing returns this and the finals above are dropped.
  std::optional<TranscriptionSessionError> failure;
  std::function<void()> onFinalize;
  bool untilCutShort = false;
  // Seconds on the session's own track from which nothing was decoded; empty means the drain
  // reached the end.
  std::optional<double> undecodedFrom;

  QCoro::Task<SessionResult<platform::media::AudioFormat>> start() override {
    co_return platform::media::AudioFormat::floatPlanar(16000, 1);
  }
  void feed(platform::media::PcmBuffer, platform::media::MediaTime) override {}
  QCoro::Task<SessionResult<SessionFinals>> finalize(platform::Nanos, platform::CancellationToken cutShort) override {
    // The hook comes before the failure check, so it runs for failing sessions as well, at a
    // moment when the pipeline is waiting for this session.
    if (onFinalize) onFinalize();
    if (failure) co_return platform::fail(*failure);
    if (untilCutShort) {
      // The callback holds a copy of the completion, and completing that copy wakes the wait
      // below. The registration is a local of the coroutine, so it is held for as long as the wait
      // lasts.
      platform::Completion cut;
      const auto registration = cutShort.onCancel([cut] { cut.complete(); });
      platform::CompletionAwaiter waiting(cut);
      co_await waiting;
    }
    // A session cut short ends here as well: it gives its finals and the point it reached, not an
    // error.
    co_return SessionFinals{finals, undecodedFrom};
  }
  QCoro::Task<void> cancel() override { co_return; }
};

// Steps that also note, at the automatic summary, whether the recording was still busy.
class ObservingSteps : public RecordingFinishingSteps {
 public:
  void autoSummarizeIfEnabled(const std::string& id) override {
    // The base notes the identifier first and the flag follows in the same call, so the entries of
    // both lists share their indices.
    RecordingFinishingSteps::autoSummarizeIfEnabled(id);
    // Without a recorder set the flag is false, so a test that relies on it needs the pointer
    // given in the setup.
    busyAtSummary.push_back(recorder && recorder->busy().ids(HoldKind::transcribing).count(id) > 0);
  }
  RecorderViewModel* recorder = nullptr;
  std::vector<bool> busyAtSummary;
  // Filled by the label step of the pipeline: the recording and the offset of its system audio in
  // seconds.
  std::vector<std::pair<std::string, double>> labelled;
};

class FinishingPipelineTest : public testing::PublishingTest {
 protected:
  // Publishing is built again over the observing steps, because the tests read outcomes and
  // summaries from there and not from the base's steps. The pipeline refers to that publishing, so
  // it is made last.
  void SetUp() override {
    PublishingTest::SetUp();
    observing.recorder = recorder.get();
    publishing = std::make_unique<RecorderPublishing>(
        testing::publishingOver(*store, *recorder, surroundings, observing));
    makePipeline();
  }

  // The recorder's handler leads into the pipeline, so it is cleared before the pipeline goes, and
  // the pipeline goes before the base takes down the store and recorder it works on.
  void TearDown() override {
    recorder->finalizeHandler = nullptr;
    pipeline.reset();
    PublishingTest::TearDown();
  }

  // The pipeline the stop hands over to, with the stored tracks' transcription and the sets'
  // comparison given.
  void makePipeline(FinishingPipeline::TrackRangeStep ranges = {},
                    std::function<bool(const std::string&)> storedSetDiffers = {}) {
    // A test may call this a second time. The handler still leads to the old pipeline, which the
    // assignment below destroys, so it is detached first and attached again at the end.
    recorder->finalizeHandler = nullptr;
    // The identifier is taken by value, so it lives in the coroutine's own frame and does not
    // depend on the caller's string.
    auto labels = [this](std::string id, double offset) -> QCoro::Task<void> {
      observing.labelled.emplace_back(std::move(id), offset);
      co_return;
    };
    pipeline = std::make_unique<FinishingPipeline>(testing::finishingOver(
        *store, *recorder, *publishing, observing, labels, std::move(ranges), std::move(storedSetDiffers)));
    testing::attachToStop(*recorder, *pipeline);
  }

  // The recording has to exist twice, as a record in its folder and as an entry in the index: the
  // tests read the outcome from the first and the status from the second.
  void addRecorded(const std::string& id, const std::function<void(RecordingMeta&)>& change = {}) {
    const RecordingMeta meta = writeMeta(id, change);
    store->edits().insertRecording(id, meta.title, meta.createdAt, meta.duration);
  }

  // A started live service whose finish gives `finals` on `locale`, or fails.
  std::shared_ptr<TranscriptionService> service(TranscriptChannel channel, std::vector<TranscriptSegment> finals,
                                                bool fails = false, std::string locale = "ja-JP",
                                                std::function<void()> onFinalize = {}) {
    // No audio is fed to this service, so it has no first frame. Tests where the live path starts
    // late or has to be known to start at zero use the other helper.
    TranscriptionService::Configuration c;
    c.hwFormat = platform::media::AudioFormat::floatPlanar(48000, 1);
    c.inputFormat = c.hwFormat;
    c.channel = channel;
    c.initialLocale = locale;
    c.currentLocaleString = locale;
    c.live = &live;
    c.observer = std::make_shared<TranscriptionObserver>(c.hwFormat, 8);
    // Everything is captured by copy, as the factory is kept by the service and the arguments of
    // this helper are gone once it returns.
    c.makeSession = [=](const std::string&, std::function<void(const TranscribingUpdate&)>) {
      auto session = std::make_shared<ScriptedSession>();
      session->finals = finals;
      if (fails) session->failure = TranscriptionSessionError{TranscriptionSessionError::Kind::finalizeTimedOut, {}, "late"};
      session->onFinalize = onFinalize;
      return session;
    };
    auto made = std::make_shared<TranscriptionService>(std::move(c), clock);
    // An expectation and not an assertion, because an assertion returns without a value and cannot
    // stand in a function that returns one.
    EXPECT_TRUE(awaitTask(made->start()).hasValue());
    return made;
  }

  // A live service that took its first audio at `firstFrame` (48 kHz) and whose session
  // finalizes as `shape` says.
  std::shared_ptr<TranscriptionService> liveService(TranscriptChannel channel, std::vector<TranscriptSegment> finals,
                                                    std::int64_t firstFrame,
                                                    std::function<void(ScriptedSession&)> shape = {},
                                                    std::string locale = "ja-JP") {
    TranscriptionService::Configuration c;
    c.hwFormat = platform::media::AudioFormat::floatPlanar(48000, 1);
    c.inputFormat = c.hwFormat;
    c.channel = channel;
    c.initialLocale = locale;
    c.currentLocaleString = locale;
    c.live = &live;
    c.observer = std::make_shared<TranscriptionObserver>(c.hwFormat, 8);
    c.makeSession = [=](const std::string&, std::function<void(const TranscribingUpdate&)>) {
      auto session = std::make_shared<ScriptedSession>();
      session->finals = finals;
      // The shape is applied after the finals are set, so it can change them along with the wait
      // and the undecoded point.
      if (shape) shape(*session);
      return session;
    };
    // The configuration is moved into the service on the next line, so the observer needed for
    // feeding is copied out beforehand.
    auto observer = c.observer;
    auto made = std::make_shared<TranscriptionService>(std::move(c), clock);
    EXPECT_TRUE(awaitTask(made->start()).hasValue());
    // 480 frames at 48 kHz are 10 ms, enough to mark where the live path began. Only the position
    // matters: a first frame of 619200 stands for 619200 / 48000 = 12.9 s.
    auto buffer = *platform::media::PcmBuffer::make(platform::media::AudioFormat::floatPlanar(48000, 1), 480);
    buffer.setFrameLength(480);
    observer->consume(buffer, firstFrame);
    // The service takes the buffer asynchronously. Going on before it has been pumped could finish
    // a service that has not yet noted its first audio, and the missing head would not be known.
    EXPECT_TRUE(until([&] { return made->boxesPumped() == 1; }));
    return made;
  }

  // Every stretch asked of the stored tracks, answered by `answer`.
  struct RangeRequest {
    TranscriptChannel channel;
    double start;
    // Empty means up to the end of the track.
    std::optional<double> end;
    // Lets whole lists of requests be compared, so a missing, extra or reordered request fails the
    // test.
    bool operator==(const RangeRequest&) const = default;
  };
  // Replaces the pipeline, as the steps are fixed when it is built. The answer is copied into the
  // step, but whatever it captures by reference has to outlive the finishing that calls it.
  void answerRanges(std::function<FinishingPipeline::RangeResult(const RangeRequest&)> answer,
                    std::function<bool(const std::string&)> storedSetDiffers = {}) {
    makePipeline(
        [this, answer](std::string, TranscriptChannel channel, FileRange range, std::string locale,
                       platform::CancellationToken) -> QCoro::Task<FinishingPipeline::RangeResult> {
          const RangeRequest request{channel, range.startSeconds, range.endSeconds};
          // Noted before the answer is made, so a stretch that fails still counts as asked for.
          ranges.push_back(request);
          rangeLocales.push_back(locale);
          co_return answer(request);
        },
        std::move(storedSetDiffers));
  }
  static FinishingPipeline::RangeResult fromFile(std::vector<TranscriptSegment> segments) {
    Transcript transcript;
    // The prefix gives rows from the stored track an identifier of their own, derived from their
    // text. It is set before the list is moved away.
    for (auto& segment : segments) segment.id = "file-" + segment.text;
    transcript.segments = std::move(segments);
    return transcript;
  }

  static TranscriptSegment timed(double start, double end, const std::string& text, TranscriptChannel channel) {
    TranscriptSegment s = segment(start, text, channel);
    s.endSeconds = end;
    return s;
  }

  void finalize(const std::string& id, std::shared_ptr<TranscriptionService> mic,
                std::shared_ptr<TranscriptionService> speaker, double offset = 0, bool recovered = false) {
    // Goes straight to the pipeline and runs until it has ended, without the task the recorder
    // starts at a stop.
    awaitTask(pipeline->finalizeRecording(id, std::move(mic), std::move(speaker), offset, recovered));
  }

  LiveTranscript live;
  ObservingSteps observing;
  std::unique_ptr<FinishingPipeline> pipeline;
  std::vector<RangeRequest> ranges;
  std::vector<std::string> rangeLocales;
};

// The head the microphone's live path never saw (its models came late) and the system audio's
// tail that its drain left when it passed its limit come from the stored tracks: the finals
// decoded live stay, the stored transcript covers the whole recording, and of what the
// microphone track gives only what is not the far end's echo is kept. A stored track that gives
// nothing leaves the live finals, marked partial.
TEST_F(FinishingPipelineTest, WhatTheLivePathsNeverDecodedComesFromTheStoredTracks) {
  using Channel = TranscriptChannel;
  for (const bool tracksGive : {true, false}) {
    SCOPED_TRACE(tracksGive);
    const std::string id = tracksGive ? "whole" : "partial";
    addRecorded(id);
    // The list belongs to the fixture and would otherwise carry the first round's requests into
    // the second.
    ranges.clear();
    answerRanges([&](const RangeRequest& request) -> FinishingPipeline::RangeResult {
      if (!tracksGive) return platform::fail(FileTranscriber::FileTranscriptionError::decodeFailed);
      if (request.channel == Channel::mic) {
        // The first row repeats what the system audio said. Shifted by the offset of 0.5, that one
        // runs from 1.5 to 3.0 s, right over this one at 1.6 to 3.0 s, so this is taken for its
        // echo and dropped. The second row has no counterpart and stays.
        return fromFile({timed(1.6, 3.0, "よろしくお願いします", Channel::mic), timed(5, 6, "最初の話", Channel::mic)});
      }
      return fromFile({timed(40, 41, "最後の話", Channel::speaker)});
    });
    // 619200 / 48000 puts the first audio at 12.9 s, so everything before that is missing from the
    // live finals.
    auto mic = liveService(Channel::mic, {timed(14, 15, "途中から", Channel::mic)}, 619200);
    // The system audio starts at zero, but its drain stopped at 30 s, so its tail is missing
    // instead of its head.
    auto speaker = liveService(Channel::speaker, {timed(1, 2.5, "よろしくお願いします", Channel::speaker)}, 0,
                               [](ScriptedSession& session) { session.undecodedFrom = 30; });

    finalize(id, mic, speaker, 0.5);

    // Stretches are asked for in the time of their own track: the tail starts at 30 and not at
    // 30.5, and the offset is added only to what comes back.
    EXPECT_EQ(ranges, (std::vector<RangeRequest>{{Channel::mic, 0, 12.9}, {Channel::speaker, 30, std::nullopt}}));
    const auto transcript = readTranscriptFile(id);
    ASSERT_TRUE(transcript);
    std::vector<std::string> texts;
    for (const auto& segment : transcript->segments) texts.push_back(segment.text);
    if (tracksGive) {
      EXPECT_EQ(texts, (std::vector<std::string>{"よろしくお願いします", "最初の話", "途中から", "最後の話"}));
      // Of the two rows with the same text the one from the system audio is left.
      EXPECT_EQ(transcript->segments[0].channel, Channel::speaker);
      // 40 s on the system audio's track plus the offset of 0.5.
      EXPECT_DOUBLE_EQ(transcript->segments[3].startSeconds, 40.5);
      EXPECT_FALSE(transcript->partial);
      EXPECT_DOUBLE_EQ(transcript->startedAtSeconds, 0);
    } else {
      EXPECT_EQ(texts, (std::vector<std::string>{"よろしくお願いします", "途中から"}));
      EXPECT_TRUE(transcript->partial);
      // With the head still missing, the transcript says where it really begins, 12.9 s in, and is
      // marked partial.
      EXPECT_DOUBLE_EQ(transcript->startedAtSeconds, 12.9);
    }
    // Partial or whole, a transcript with rows in it counts as transcribed.
    EXPECT_EQ(store->index().statusOfRecording(id), RecordingStatus::transcribed);
  }
}

// A sentence begun before the microphone's live path started (its models came late) comes from
// the stored track whole, in the track's language: the stretch runs on through the fragment the
// live path heard of it, which gives way to what the stored set made of it, while a live row after
// a pause stays. A stretch that gives nothing leaves the fragment.
TEST_F(FinishingPipelineTest, TheStoredStretchOfAMissedStartReplacesTheFragmentTheLivePathHeardOfIt) {
  using Channel = TranscriptChannel;
  struct Case {
    std::string locale;
    bool storedGives;
    std::vector<std::string> texts;
  };
  // The last case answers with an empty transcript, not with a failure; the live fragment has to
  // survive that too.
  for (const auto& c : std::vector<Case>{{"ja-JP", true, {"最初に資料を見ます", "次の話"}},
                                         {"en-US", true, {"最初に資料を見ます", "次の話"}},
                                         {"ja-JP", false, {"見ます", "次の話"}}}) {
    SCOPED_TRACE(c.locale + (c.storedGives ? " gives" : " gives nothing"));
    // Every case gets a recording of its own, so no case can read the transcript of the one
    // before.
    const std::string id = "cut-" + c.locale + (c.storedGives ? "-gives" : "-empty");
    addRecorded(id);
    ranges.clear();
    rangeLocales.clear();
    answerRanges([&](const RangeRequest&) -> FinishingPipeline::RangeResult {
      if (!c.storedGives) return fromFile({});
      return fromFile({timed(1.0, 4.6, "最初に資料を見ます", Channel::mic)});
    });
    // The live path took its first audio at 4 s, in the middle of the first sentence.
    auto mic = liveService(Channel::mic, {timed(4.0, 4.6, "見ます", Channel::mic), timed(6, 7, "次の話", Channel::mic)},
                           192000, {}, c.locale);

    finalize(id, mic, nullptr);

    // The stretch ends at 4.6, the end of the fragment, and not at 4.0 where the live path began.
    // Stopping at 4.0 would cut the sentence in the stored track as well.
    EXPECT_EQ(ranges, (std::vector<RangeRequest>{{Channel::mic, 0, 4.6}}));
    EXPECT_EQ(rangeLocales, std::vector<std::string>{c.locale});
    const auto transcript = readTranscriptFile(id);
    ASSERT_TRUE(transcript);
    std::vector<std::string> texts;
    for (const auto& segment : transcript->segments) texts.push_back(segment.text);
    // The stored row from 1.0 to 4.6 s covers the fragment from 4.0 to 4.6 s and takes its place;
    // the row at 6 s lies outside the stretch and is kept from the live path.
    EXPECT_EQ(texts, c.texts);
    EXPECT_EQ(transcript->locale, c.locale);
  }
}

// The quit cuts a finishing short that still waits for its live drain: the finals decoded by
// then are saved, partial, without waiting for the stored tracks.
TEST_F(FinishingPipelineTest, ACutShortFinishingSavesTheFinalsDecodedSoFar) {
  addRecorded("r1");
  // The step has to be there, so that a request for the tail would be noted and the check at the
  // end means something.
  answerRanges([](const RangeRequest&) -> FinishingPipeline::RangeResult { return fromFile({}); });
  auto mic = liveService(TranscriptChannel::mic, {timed(1, 2, "ここまで", TranscriptChannel::mic)}, 0,
                         [](ScriptedSession& session) {
                           session.untilCutShort = true;
                           // Without an undecoded point the finals would pass for complete; this
                           // leaves a tail from 2.5 s on.
                           session.undecodedFrom = 2.5;
                         });
  bool ended = false;
  // Started without being awaited, so the test can act while the finishing waits. The closure is a
  // named local that outlives the coroutine using its captures.
  auto body = [&]() -> QCoro::Task<void> {
    auto finishing = pipeline->finalizeRecording("r1", mic, nullptr, 0, false);
    co_await finishing;
    ended = true;
  };
  auto running = body();
  ASSERT_TRUE(platform::testing::runUntilIdle());
  // True while the transcript is still to be written, which is what a quit has to look at before
  // it lets the process end.
  EXPECT_TRUE(pipeline->savingTranscripts());
  EXPECT_FALSE(readTranscriptFile("r1"));

  // Cancels the token the session was given. Its finalizing then returns the one final and the
  // undecoded point.
  pipeline->cutShort();
  ASSERT_TRUE(until([&] { return ended; }));
  EXPECT_FALSE(pipeline->savingTranscripts());
  const auto transcript = readTranscriptFile("r1");
  ASSERT_TRUE(transcript);
  ASSERT_EQ(transcript->segments.size(), 1u);
  EXPECT_EQ(transcript->segments[0].text, "ここまで");
  EXPECT_TRUE(transcript->partial);
  // The tail from 2.5 s was never asked for, which is why the transcript stays partial.
  EXPECT_TRUE(ranges.empty());
}

TEST_F(FinishingPipelineTest, SavesBothTracksWithTheSystemAudioShiftedAfterAMicrophoneSegmentOfTheSameStart) {
  addRecorded("r1");
  recorder->documentRuns().beginDocumentRun("r1", Trigger::stop);
  auto mic = service(TranscriptChannel::mic, {timed(1.25, 1.75, "こんにちは", TranscriptChannel::mic)});
  // Its locale differs from the microphone's on purpose: with both tracks present the transcript
  // takes the microphone's.
  auto speaker = service(TranscriptChannel::speaker, {timed(1.0, 2.0, "どうも", TranscriptChannel::speaker)}, false, "en-US");

  // 1.0 + 0.25 is exactly 1.25 in binary, so both rows start at the same instant and the order is
  // decided by the channel, the microphone first.
  finalize("r1", mic, speaker, 0.25);

  const auto transcript = readTranscriptFile("r1");
  ASSERT_TRUE(transcript);
  ASSERT_EQ(transcript->segments.size(), 2u);
  EXPECT_EQ(transcript->segments[0].channel, TranscriptChannel::mic);
  EXPECT_EQ(transcript->segments[1].channel, TranscriptChannel::speaker);
  EXPECT_DOUBLE_EQ(transcript->segments[1].startSeconds, 1.25);
  EXPECT_DOUBLE_EQ(transcript->segments[1].endSeconds, 2.25);
  EXPECT_EQ(transcript->locale, "ja-JP");
  EXPECT_EQ(transcript->version, 4);
  EXPECT_FALSE(transcript->labelSource);
  EXPECT_EQ(store->index().statusOfRecording("r1"), RecordingStatus::transcribed);
  // A complete transcript leaves no outcome in the record; the field is for results that are
  // skipped, failed, partial or pending.
  EXPECT_FALSE(readRecordingMeta("r1")->transcriptionOutcome);
  ASSERT_EQ(observing.labelled.size(), 1u);
  // The label step gets the same offset the rows were shifted by, so its speakers line up with
  // them.
  EXPECT_EQ(observing.labelled[0], std::make_pair(std::string("r1"), 0.25));
  EXPECT_EQ(observing.autoSummarized, std::vector<std::string>{"r1"});
  // The hold is released before the summary is asked for. A recording that continues another
  // behaves differently, as a later test shows.
  EXPECT_EQ(observing.busyAtSummary, std::vector<bool>{false});
  EXPECT_EQ(observing.peaks, std::vector<std::string>{"r1"});
  // The summary owns the run from here.
  EXPECT_TRUE(observing.outcomes.empty());
  EXPECT_TRUE(recorder->busy().ids(HoldKind::transcribing).empty());
}

TEST_F(FinishingPipelineTest, EmptyTracksEndWithTheOutcomeThatTheMicrophoneDecides) {
  struct Case {
    const char* name;
    bool withMic;
    bool micFails;
    bool withSpeaker;
    const char* outcome;
  };
  // With no rows at all the microphone's result gives the outcome: it is "failed" when the
  // microphone failed, even though the system audio finished properly, and "skipped" when it was
  // silent or absent.
  const Case cases[] = {
      {"no services", false, false, false, "skipped"},
      {"silent tracks", true, false, true, "skipped"},
      {"failed mic, silent speaker", true, true, true, "failed"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "e" + std::to_string(n++);
    addRecorded(id);
    recorder->documentRuns().beginDocumentRun(id, Trigger::stop);
    // Emptied per case so that exactly one outcome can be expected below. The labels and summaries
    // are left to add up and are checked once after the loop.
    observing.outcomes.clear();
    finalize(id, c.withMic ? service(TranscriptChannel::mic, {}, c.micFails) : nullptr,
             c.withSpeaker ? service(TranscriptChannel::speaker, {}) : nullptr);
    const auto meta = readRecordingMeta(id);
    EXPECT_EQ(meta->transcriptionOutcome, std::optional<std::string>(c.outcome));
    EXPECT_FALSE(meta->pendingDocumentOutcome);
    // Without rows no transcript file is written and the status stays at recorded, so the
    // recording does not pass for transcribed.
    EXPECT_EQ(store->index().statusOfRecording(id), RecordingStatus::recorded);
    EXPECT_FALSE(std::filesystem::exists(recordingFileURL(id, recording_files::kTranscript)));
    ASSERT_EQ(observing.outcomes.size(), 1u);
    EXPECT_EQ(observing.outcomes[0].reason, Reason::transcriptEmpty);
    EXPECT_EQ(observing.outcomes[0].outcome, Outcome::none);
    EXPECT_TRUE(recorder->busy().ids(HoldKind::transcribing).empty());
  }
  EXPECT_TRUE(observing.labelled.empty());
  EXPECT_TRUE(observing.autoSummarized.empty());
}

TEST_F(FinishingPipelineTest, AFailedMicrophoneLeavesTheSystemAudioAloneWithItsLocale) {
  addRecorded("r1");
  // The session has a final but fails, and the failure is returned before the finals, so this row
  // must not turn up in the transcript.
  finalize("r1", service(TranscriptChannel::mic, {timed(0, 1, "消える", TranscriptChannel::mic)}, true),
           service(TranscriptChannel::speaker, {timed(3, 4, "hello", TranscriptChannel::speaker)}, false, "en-US"), 0.5);
  const auto transcript = readTranscriptFile("r1");
  ASSERT_TRUE(transcript);
  ASSERT_EQ(transcript->segments.size(), 1u);
  EXPECT_EQ(transcript->segments[0].text, "hello");
  EXPECT_DOUBLE_EQ(transcript->segments[0].startSeconds, 3.5);
  // With nothing from the microphone the locale falls to the system audio's, and its row is still
  // shifted, from 3 to 3.5 s.
  EXPECT_EQ(transcript->locale, "en-US");
  EXPECT_DOUBLE_EQ(transcript->startedAtSeconds, 0);
  EXPECT_EQ(store->index().statusOfRecording("r1"), RecordingStatus::transcribed);
}

TEST_F(FinishingPipelineTest, ARecoveredRecordingIsSavedAsPartial) {
  addRecorded("r1", [](RecordingMeta& meta) { meta.recoveryState = "recovered"; });
  // The last argument marks the recording as recovered. The finals themselves are complete, so the
  // flag alone makes the transcript partial.
  finalize("r1", service(TranscriptChannel::mic, {timed(0, 1, "はい", TranscriptChannel::mic)}), nullptr, 0, true);
  EXPECT_TRUE(readTranscriptFile("r1")->partial);
  EXPECT_EQ(readRecordingMeta("r1")->transcriptionOutcome, std::optional<std::string>("partial"));
}

TEST_F(FinishingPipelineTest, ARecordingDeletedWhileItsServicesFinishClosesItsRunOnceAndWritesNothing) {
  // Deletion takes only identifiers of the library's own shape.
  const std::string kID = "20250601-100000-ABCD";
  addRecorded(kID);
  recorder->documentRuns().beginDocumentRun(kID, Trigger::stop);
  // The hook runs inside the session's finalizing, so the recording vanishes after the pipeline
  // has started and before it has anything to save.
  auto mic = service(TranscriptChannel::mic, {timed(0, 1, "はい", TranscriptChannel::mic)}, false, "ja-JP", [this, kID] {
    // Its folder goes from under the run: a deletion of the library waits for the work.
    ASSERT_TRUE(store->deletion().deleteRecordingFiles(store->index().recording(kID)));
    // The index is saved before it is read again; otherwise the reload would bring the deleted
    // entry back.
    store->edits().saveIndex();
    store->index().reload();
  });
  finalize(kID, mic, nullptr);
  EXPECT_FALSE(store->index().recording(kID));
  EXPECT_FALSE(std::filesystem::exists(recordingFileURL(kID, recording_files::kTranscript)));
  // Exactly one outcome: the pipeline meets the deletion after its wait and must not close the run
  // a second time.
  ASSERT_EQ(observing.outcomes.size(), 1u);
  EXPECT_EQ(observing.outcomes[0].reason, Reason::recordingDeleted);
  EXPECT_TRUE(recorder->documentRuns().openRuns().empty());
  EXPECT_TRUE(observing.labelled.empty());
  EXPECT_TRUE(recorder->busy().ids(HoldKind::transcribing).empty());
  // A recording deleted in the middle of its finishing is an expected course, so nothing may be
  // logged at the level of an error.
  for (const auto& record : logs->records()) EXPECT_LT(record.level, platform::log::Level::error) << record.message;
}

TEST_F(FinishingPipelineTest, ATranscriptThatCannotBeWrittenIsAFailureWithoutMarkingLabelsOrSummary) {
  addRecorded("r1");
  recorder->documentRuns().beginDocumentRun("r1", Trigger::stop);
  // A folder in the file's place makes the atomic write fail.
  std::filesystem::create_directories(recordingFileURL("r1", recording_files::kTranscript) / "in-the-way");
  finalize("r1", service(TranscriptChannel::mic, {timed(0, 1, "はい", TranscriptChannel::mic)}), nullptr);
  const auto meta = readRecordingMeta("r1");
  EXPECT_EQ(meta->transcriptionOutcome, std::optional<std::string>("failed"));
  // The status follows the file and not the finals: there was text, but none was saved, so the
  // recording stays recorded.
  EXPECT_EQ(store->index().statusOfRecording("r1"), RecordingStatus::recorded);
  EXPECT_TRUE(observing.labelled.empty());
  EXPECT_TRUE(observing.autoSummarized.empty());
  ASSERT_EQ(observing.outcomes.size(), 1u);
  // Closed with a reason of its own, which tells a failed save from a recording without speech.
  EXPECT_EQ(observing.outcomes[0].reason, Reason::transcriptUnreadable);
  EXPECT_TRUE(recorder->busy().ids(HoldKind::transcribing).empty());
}

TEST_F(FinishingPipelineTest, ARecordingThatContinuesAnotherStaysBusyUntilItsMergeStepHasRun) {
  addRecorded("first");
  addRecorded("second");
  // The key is the recording that continues and the value the one it continues, so "second" has
  // the merge step ahead of it and "first" does not.
  recorder->continuation().editContinuationPlans([](auto& plans) { plans["second"] = "first"; });
  finalize("first", service(TranscriptChannel::mic, {timed(0, 1, "前半", TranscriptChannel::mic)}), nullptr);
  finalize("second", service(TranscriptChannel::mic, {timed(0, 1, "後半", TranscriptChannel::mic)}), nullptr);
  // An assertion, because the lines below index the first two entries. More than two are accepted.
  ASSERT_GE(observing.autoSummarized.size(), 2u);
  EXPECT_EQ(observing.autoSummarized[0], "first");
  EXPECT_FALSE(observing.busyAtSummary[0]);
  EXPECT_EQ(observing.autoSummarized[1], "second");
  // Still held when its summary step is called, since that is where the merge takes place; letting
  // go earlier would open the recording to other work in between.
  EXPECT_TRUE(observing.busyAtSummary[1]);
  EXPECT_TRUE(recorder->busy().ids(HoldKind::transcribing).empty());
}

TEST_F(FinishingPipelineTest, TheHandOverOfTheStopRunsThePipelineInATaskOfItsOwn) {
  addRecorded("r1");
  // The service is placed in the recorder's run as a capture would leave it, so the hand-over has
  // something to take. The handler it goes through was attached when the pipeline was made.
  recorder->run().adoptCapture(nullptr, service(TranscriptChannel::mic, {timed(0, 1, "はい", TranscriptChannel::mic)}),
                               nullptr);
  recorder->road().startFinalizeTask("r1", "定例", 0, false);
  // The service has left the run as soon as the call returns, so a new recording can start while
  // this one is still being finished.
  EXPECT_FALSE(recorder->run().transcription());
  ASSERT_TRUE(until([&] { return store->index().statusOfRecording("r1") == RecordingStatus::transcribed; }));
  // Waited for separately: the status is set while the recording is still held, so the first wait
  // may end before the hold is released.
  ASSERT_TRUE(until([&] { return recorder->busy().ids(HoldKind::transcribing).empty(); }));
  EXPECT_EQ(observing.autoSummarized, std::vector<std::string>{"r1"});
}

TEST(StopLinkageTitle, FollowsTheEventOnlyWhenTheStopChangedTheMeetCodeAndTheUserDidNotNameTheRecording) {
  CalendarEvent event;
  // The spaces around the title are trimmed before it is used and before it is compared with the
  // current one.
  event.title = "  週次レビュー  ";
  const std::optional<std::string> code("abc-defg-hij");
  const std::optional<std::string> other("xyz-abcd-efg");
  using Source = RecordingTitleSource;
  using Pair = std::optional<std::pair<std::string, Source>>;
  struct Case {
    const char* name;
    std::optional<CalendarEvent> event;
    std::optional<std::string> finalCode;
    std::optional<std::string> liveCode;
    std::string title;
    Source source;
    Pair expected;
  };
  // A new title needs an event, a final code that differs from the live one, and a title the user
  // did not choose. A code found only at the stop counts as different from none, while two absent
  // codes count as the same. The last case meets all of that but already has the trimmed title, so
  // nothing is returned.
  const Case cases[] = {
      {"no event", std::nullopt, code, other, "録音", Source::default_, std::nullopt},
      {"same code", event, code, code, "録音", Source::default_, std::nullopt},
      {"both codes absent", event, std::nullopt, std::nullopt, "録音", Source::default_, std::nullopt},
      {"user title", event, code, other, "私の題", Source::user, std::nullopt},
      {"new code", event, code, other, "録音", Source::default_, Pair({"週次レビュー", Source::meet})},
      {"code found at the stop", event, code, std::nullopt, "録音", Source::default_, Pair({"週次レビュー", Source::meet})},
      {"already the event's", event, code, other, "週次レビュー", Source::meet, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RecordingLinkage::stopLinkageTitle(c.event, c.finalCode, c.liveCode, c.title, c.source), c.expected);
  }
}

// Where stored recordings have a set of their own (a larger model than the live path can run),
// the live text is saved first and both tracks are transcribed again with it: the result
// replaces the live text only when every pass gives one, so a failed pass, or sets that are the
// same, leave the live text as it was saved.
TEST_F(FinishingPipelineTest, TheStoredSetsTranscriptReplacesTheLiveTextOnlyWhenItIsWhole) {
  using Channel = TranscriptChannel;
  struct Case {
    const char* what;
    bool setsDiffer;
    bool speakerPassFails;
    std::vector<std::string> texts;
    std::vector<RangeRequest> asked;
  };
  // The system audio is read first and the microphone second. When the first pass fails the second
  // is not begun, as one track alone could not replace the live text; with the same set nothing is
  // read at all.
  const std::vector<Case> cases{
      {"replaced", true, false, {"こちらの話", "あちらの話"}, {{Channel::speaker, 0, std::nullopt}, {Channel::mic, 0, std::nullopt}}},
      {"a pass fails", true, true, {"ライブの話"}, {{Channel::speaker, 0, std::nullopt}}},
      {"the same set", false, false, {"ライブの話"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = std::string("stored-") + c.what;
    addRecorded(id);
    ranges.clear();
    std::vector<std::string> askedLocales;
    answerRanges(
        [&, fails = c.speakerPassFails](const RangeRequest& request) -> FinishingPipeline::RangeResult {
          if (request.channel == Channel::speaker) {
            if (fails) return platform::fail(FileTranscriber::FileTranscriptionError::decodeFailed);
            return fromFile({timed(4, 5, "あちらの話", Channel::speaker)});
          }
          return fromFile({timed(1, 2, "こちらの話", Channel::mic)});
        },
        [&, differ = c.setsDiffer](const std::string& locale) {
          // Asked once per finishing, with the locale of the live transcript, since whether the
          // sets differ can depend on the language.
          askedLocales.push_back(locale);
          return differ;
        });
    // Both live services start at frame 0 and decode to the end, so no stretch is missing and the
    // requests noted are those of the stored passes alone.
    auto mic = liveService(Channel::mic, {timed(1, 2, "ライブの話", Channel::mic)}, 0);
    auto speaker = liveService(Channel::speaker, {}, 0);

    finalize(id, mic, speaker, 0.5);

    EXPECT_EQ(ranges, c.asked);
    EXPECT_EQ(askedLocales, std::vector<std::string>{"ja-JP"});
    const auto transcript = readTranscriptFile(id);
    ASSERT_TRUE(transcript);
    std::vector<std::string> texts;
    for (const auto& segment : transcript->segments) texts.push_back(segment.text);
    // When replaced, the rows stand at 1 s for the microphone and at 4 + 0.5 = 4.5 s for the
    // system audio.
    EXPECT_EQ(texts, c.texts);
    EXPECT_FALSE(transcript->partial);
    // The outcome is empty even after a failed pass: the live text is complete in itself, so the
    // recording does not stay pending or count as failed.
    EXPECT_EQ(readRecordingMeta(id)->transcriptionOutcome, std::nullopt);
  }
}

// A stored pass reads the whole of both tracks again, so the head the microphone's live path never
// heard is read only should the pass fail: then the live text stands with it, as it would have.
TEST_F(FinishingPipelineTest, WhatTheLivePathsNeverDecodedIsReadOnlyWhenTheStoredPassFails) {
  using Channel = TranscriptChannel;
  struct Case {
    const char* what;
    bool speakerPassFails;
    std::vector<std::string> texts;
    std::vector<RangeRequest> asked;
  };
  // After a successful pass the head is not asked for, because the whole microphone track includes
  // it. After a failed one the second request is the head alone, from 0 to 12.9 s.
  const std::vector<Case> cases{
      {"replaced", false, {"こちらの話", "あちらの話"}, {{Channel::speaker, 0, std::nullopt}, {Channel::mic, 0, std::nullopt}}},
      {"a pass fails", true, {"最初の話", "途中から"}, {{Channel::speaker, 0, std::nullopt}, {Channel::mic, 0, 12.9}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = std::string("head-") + c.what;
    addRecorded(id);
    ranges.clear();
    answerRanges(
        [&, fails = c.speakerPassFails](const RangeRequest& request) -> FinishingPipeline::RangeResult {
          if (request.channel == Channel::speaker) {
            if (fails) return platform::fail(FileTranscriber::FileTranscriptionError::decodeFailed);
            return fromFile({timed(4, 5, "あちらの話", Channel::speaker)});
          }
          // A request with an end is the missing head; the stored pass asks for the track with no
          // end. The two answers differ so the saved text shows which one was used.
          if (request.end) return fromFile({timed(5, 6, "最初の話", Channel::mic)});
          return fromFile({timed(1, 2, "こちらの話", Channel::mic)});
        },
        [](const std::string&) { return true; });
    // First audio at 619200 / 48000 = 12.9 s, which is where the head's stretch ends.
    auto mic = liveService(Channel::mic, {timed(14, 15, "途中から", Channel::mic)}, 619200);
    auto speaker = liveService(Channel::speaker, {}, 0);

    finalize(id, mic, speaker, 0.5);

    EXPECT_EQ(ranges, c.asked);
    const auto transcript = readTranscriptFile(id);
    ASSERT_TRUE(transcript);
    std::vector<std::string> texts;
    for (const auto& segment : transcript->segments) texts.push_back(segment.text);
    EXPECT_EQ(texts, c.texts);
    // The live text counts as whole because the head was read after the pass had failed.
    EXPECT_FALSE(transcript->partial);
    EXPECT_EQ(readRecordingMeta(id)->transcriptionOutcome, std::nullopt);
  }
}

// The quit, while a stopped recording's stored pass runs (its record pending from the moment the
// pass begins) and before the next one is handed over: the running pass is told to end and is not
// waited for, neither run begins another, and each keeps its live text with its record pending,
// to be made again at the next launch with its speakers and summary.
TEST_F(FinishingPipelineTest, TheQuitEndsTheStoredPassesAndLeavesTheirRecordingsToTheNextLaunch) {
  using Channel = TranscriptChannel;
  std::vector<platform::CancellationToken> tokens;
  makePipeline(
      [&](std::string, Channel channel, FileRange range, std::string,
          platform::CancellationToken token) -> QCoro::Task<FinishingPipeline::RangeResult> {
        ranges.push_back({channel, range.startSeconds, range.endSeconds});
        // Kept so the test can see that the quit reached the running pass.
        tokens.push_back(token);
        // A pass that would take longer than any quit may wait.
        auto never = platform::sleep(clock, platform::ClockKind::uptime, std::chrono::hours(1), token);
        co_await never;
        co_return platform::fail(FileTranscriber::FileTranscriptionError::cancelled);
      },
      [](const std::string&) { return true; });
  for (const char* id : {"first", "second"}) addRecorded(id);
  bool firstEnded = false;
  // Runs beside the test and is not awaited, since the quit has to arrive while the stored pass is
  // under way.
  auto first = [&]() -> QCoro::Task<void> {
    auto finishing =
        pipeline->finalizeRecording("first", liveService(Channel::mic, {timed(1, 2, "一つ目", Channel::mic)}, 0), nullptr,
                                    0, false);
    co_await finishing;
    firstEnded = true;
  };
  auto running = first();
  // The request is noted as the pass begins, so from here the live text is saved and the record is
  // already pending.
  ASSERT_TRUE(until([&] { return ranges.size() == 1; }));
  EXPECT_TRUE(pipeline->savingTranscripts());
  // Should the process be killed now, the next launch makes the stored transcript.
  ASSERT_TRUE(readTranscriptFile("first"));
  EXPECT_EQ(readRecordingMeta("first")->transcriptionOutcome,
            std::optional<std::string>(FinishingPipeline::kTranscriptPending));

  // Ends the running pass and also stays in force: the second recording is finished after this
  // call and must not begin a pass of its own.
  pipeline->leaveStoredPassesToNextLaunch();
  ASSERT_TRUE(until([&] { return firstEnded; }));
  EXPECT_TRUE(tokens.front().isCancelled());
  finalize("second", liveService(Channel::mic, {timed(1, 2, "二つ目", Channel::mic)}, 0), nullptr);

  EXPECT_FALSE(pipeline->savingTranscripts());
  // Still the one request of the first recording, although the sets differ for the second one too.
  EXPECT_EQ(ranges.size(), 1u);
  for (const auto& [id, text] : {std::pair<std::string, std::string>{"first", "一つ目"}, {"second", "二つ目"}}) {
    SCOPED_TRACE(id);
    const auto transcript = readTranscriptFile(id);
    ASSERT_TRUE(transcript);
    ASSERT_EQ(transcript->segments.size(), 1u);
    EXPECT_EQ(transcript->segments[0].text, text);
    // The pending mark has to outlast the cancelled pass. Clearing it, as an ordinary failed pass
    // does, would leave the recording with its live text for good.
    EXPECT_EQ(readRecordingMeta(id)->transcriptionOutcome, std::optional<std::string>(FinishingPipeline::kTranscriptPending));
    // The hold is released even though the work is unfinished; what remains is carried by the mark
    // in the record.
    EXPECT_FALSE(recorder->busy().holds(id, {HoldKind::transcribing}));
  }
  // Neither labels nor a summary are made from text that is about to be replaced.
  EXPECT_TRUE(observing.labelled.empty());
  EXPECT_TRUE(observing.autoSummarized.empty());
}

}  // namespace
}  // namespace ostrel
