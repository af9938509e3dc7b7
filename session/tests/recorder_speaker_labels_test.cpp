/*
 * Checks how speakers get their labels in a finished recording, from the automatic step, a manual
 * redo and a speaker edit, and what each leaves in the metadata, the transcript, the speakers
 * file, the summary and the telemetry spool. The fixture writes a small recording to disk, lets a
 * fake diarizer answer with chosen spans, and runs the real labelling code over the test store and
 * recorder. Results are read back from files, so a test must let the work settle before it looks.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "diagnostics/core/telemetry_spool_store.h"
#include "library/recording_holds.h"
#include "meetings/caption_intake.h"
#include "platform/core/host_info.h"
#include "platform/json/json_reading.h"
#include "session/finishing/recorder_speaker_labels.h"
#include "session/recorder/recorder_summary_texts.h"
#include "session/recorder/recorder_telemetry.h"
#include "session/tests/publishing_test_support.h"
#include "transcription/offline_vantrel_diarizer.h"

namespace ostrel {
namespace {

using testing::PublishingTest;
using vantrel::TimedSpeakerSegment;

constexpr const char* kCode = "abc-defg-hij";

// Answers every diarization with the segments it holds, or with a failure.
class FakeDiarizer : public DiarizerBackend {
 public:
  platform::Result<std::vector<TimedSpeakerSegment>, vantrel::DiarizationFailure> diarize(
      const std::filesystem::path& audioURL) override {
    // The file name is noted before the failure check, so an empty list proves that the diarizer
    // was not reached at all, not merely that it failed.
    files.push_back(audioURL.filename().string());
    if (fails) return platform::fail(vantrel::DiarizationFailure(vantrel::ForeignError{"test", "model broke"}));
    return segments;
  }
  std::vector<TimedSpeakerSegment> segments;
  bool fails = false;
  std::vector<std::string> files;
};

// Leaves its thread's arena holding 64 MB it has freed, as a diarization's buffers do, behind
// one block it keeps at the arena's top.
class FragmentingDiarizer final : public FakeDiarizer {
 public:
  platform::Result<std::vector<TimedSpeakerSegment>, vantrel::DiarizationFailure> diarize(
      const std::filesystem::path& audioURL) override {
    std::vector<std::unique_ptr<char[]>> blocks;
    // 64 * 1024 blocks of 1024 bytes make 64 MB. new char[1024] leaves the bytes unset, so the
    // inner loop writes one byte in every 256 to touch the memory and make it count as resident.
    for (int i = 0; i < 64 * 1024; ++i) {
      blocks.emplace_back(new char[1024]);
      for (int j = 0; j < 1024; j += 256) blocks.back()[j] = char(i + j);
    }
    // The last block allocated moves into the member and outlives the call. pop_back then drops
    // the null pointer left in the vector, and the other blocks are freed when the vector is
    // destroyed on return.
    kept = std::move(blocks.back());
    blocks.pop_back();
    return FakeDiarizer::diarize(audioURL);
  }
  std::unique_ptr<char[]> kept;
};

// A size that cannot be read counts as 0 MB.
double residentMegabytes() { return double(platform::HostInfo::residentMemoryBytes().value_or(0)) / (1024.0 * 1024.0); }

TimedSpeakerSegment speech(const std::string& speaker, float start, float end) {
  // Gives the two speakers clearly different vectors: S1 gets {1, 0, 0.5} and any other name gets
  // {0, 1, 0.5}.
  const float axis = speaker == "S1" ? 1.0f : 0.0f;
  return TimedSpeakerSegment(speaker, {axis, 1.0f - axis, 0.5f}, start, end, 0.9f);
}

class SpeakerLabelsTest : public PublishingTest {
 protected:
  void SetUp() override {
    PublishingTest::SetUp();
    // Both callbacks read the fixture's members when they are called, so a test can change ready
    // or replace diarizer after labels has been built.
    surroundings.diarizationReady = [this] { return ready; };
    surroundings.diarizationBackend = [this] { return diarizer; };
    recorder->telemetry().spoolStore = std::make_shared<TelemetrySpoolStore>(appBaseDirectory() / "telemetry");
    labels = std::make_unique<RecorderSpeakerLabels>(
        testing::speakerLabelsOver(*store, *recorder, surroundings, [this](const std::string& recordingID) { cancelled.push_back(recordingID); }));
    diarizer->segments = {speech("S1", 0, 2.5), speech("S2", 2.5, 6)};
  }

  void TearDown() override {
    // labels was built over the store and recorder of the base fixture, so it goes before the base
    // teardown runs.
    labels.reset();
    PublishingTest::TearDown();
  }

  // A microphone recording of two people, with a Meet code or without one.
  void addMeeting(std::optional<std::string> code) {
    addRecording(id, [&](RecordingMeta& meta) {
      meta.meetMeetingCode = code;
      meta.duration = 6;
    });
    writeTrack(id, recording_files::kMic, 6);
    // The segment starts are chosen against the default spans: 0.5 s lies in S1's 0 to 2.5 and 3 s
    // lies in S2's 2.5 to 6, so a labelling with two speakers gives each segment a different name.
    writeTranscript(id, {segment(0.5, "はじめます"), segment(3, "どうぞ", TranscriptChannel::mixed)});
  }

  std::optional<std::string> outcome() const { return readRecordingMeta(id)->diarizationOutcome; }
  // Reads the labels back in transcript order. The transcript has to exist, because the result of
  // the read is used without a check.
  std::vector<std::optional<std::string>> whos() const {
    std::vector<std::optional<std::string>> out;
    const auto transcript = readTranscriptFile(id);
    for (const auto& s : transcript->segments) out.push_back(s.who);
    return out;
  }

  std::vector<platform::json::Json> labelEvents() const {
    // The spool's strand is synced before the read, so that events still queued there are among
    // the lines.
    recorder->telemetry().spoolStore->strand().sync();
    std::vector<platform::json::Json> found;
    for (const auto& line : recorder->telemetry().spoolStore->readLines()) {
      auto parsed = platform::json::parseDocument(line);
      // A line that does not parse is passed over, and one without a type falls back to an empty
      // string and so does not match.
      if (parsed && parsed.value().value("type", std::string()) == "label-outcome") found.push_back(parsed.value());
    }
    return found;
  }

  void runAutomatic(double offset = 0) {
    QCoro::waitFor(labels->runSpeakerLabels(id, offset));
    settle();
  }

  void redo() {
    labels->redoSpeakerLabels(id);
    // redoSpeakerLabels gives back nothing to await, so the end of the run is seen by the
    // diarizing hold becoming empty.
    ASSERT_TRUE(until([&] { return recorder->busy().ids(HoldKind::diarizing).empty(); }));
    settle();
  }

  bool ready = true;
  std::shared_ptr<FakeDiarizer> diarizer = std::make_shared<FakeDiarizer>();
  std::unique_ptr<RecorderSpeakerLabels> labels;
  std::vector<std::string> cancelled;
  const std::string id = folderID(21);
};

TEST_F(SpeakerLabelsTest, TheAutomaticStepFallsBackFromCaptionsToTheDiarizer) {
  const std::vector<std::optional<std::string>> two = {std::string("話者1"), std::string("話者2")};
  const std::vector<std::optional<std::string>> none = {std::nullopt, std::nullopt};
  struct Case {
    const char* name;
    std::optional<std::string> code;
    std::function<void()> arrange;
    // Every case starts from the outcome "earlier". A null here therefore means that the step
    // cleared the old value, while "earlier" means that it left the metadata alone.
    std::optional<std::string> outcome;
    std::vector<std::optional<std::string>> whos;  // empty: no transcript
    bool event;
  } cases[] = {
      {"empty spool, two speakers", kCode, [] {}, std::nullopt, two, true},
      {"models not ready", kCode, [&] { ready = false; }, "skipped", none, true},
      {"one speaker only", kCode, [&] { diarizer->segments = {speech("S1", 0, 6)}; }, std::nullopt, none, true},
      {"diarizer throws", std::nullopt, [&] { diarizer->fails = true; }, "failed", none, false},
      {"no code, no transcript", std::nullopt,
       [&] { std::filesystem::remove(recordingFileURL(id, recording_files::kTranscript)); }, "earlier", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the folder keeps labels, speakers file and outcome of one case out of the next.
    std::filesystem::remove_all(recordingFolderURL(id));
    addMeeting(c.code);
    store->edits().setDiarizationOutcome(id, std::string("earlier"));
    ready = true;
    diarizer->fails = false;
    diarizer->segments = {speech("S1", 0, 2.5), speech("S2", 2.5, 6)};
    // The spool keeps its events from case to case, so the check below compares against the count
    // taken before the run.
    const std::size_t events = labelEvents().size();
    // Runs after the defaults are restored and the recording is written, because a case may
    // override the defaults or delete the transcript.
    c.arrange();

    runAutomatic();
    EXPECT_EQ(outcome(), c.outcome);
    // The case without a transcript has nothing for whos() to read, so it is left out here.
    if (!c.whos.empty()) {
      EXPECT_EQ(whos(), c.whos);
    }
    // The speakers file appears just in the case that labels two people; a single speaker leaves
    // neither labels nor file.
    EXPECT_EQ(std::filesystem::exists(recordingFileURL(id, recording_files::kSpeakers)), c.whos == two);
    ASSERT_EQ(labelEvents().size(), events + (c.event ? 1 : 0));
    if (c.event) {
      const auto event = labelEvents().back();
      EXPECT_EQ(event["meetingCode"], kCode);
      EXPECT_EQ(event["payload"]["trigger"], "auto");
      EXPECT_EQ(event["payload"]["distinctWho"], c.whos == two ? 2 : 0);
      EXPECT_EQ(event["payload"]["labelSource"], c.whos == two ? "diarization" : "none");
    }
  }
}

TEST_F(SpeakerLabelsTest, SpansOfTheSystemAudioTrackAreMovedByTheOffset) {
  addMeeting(std::nullopt);
  writeTrack(id, recording_files::kSpeaker, 20);
  // The spans come from the fake and not from the audio, so they may run past the 6 s microphone
  // track.
  diarizer->segments = {speech("S1", 10, 12), speech("S2", 12, 20)};
  // 12.05–12.35 s lies in S2's span on the track, and in S1's once the span moves by 0.4 s.
  for (auto [source, channel, who] :
       {std::tuple{DiarizationAudioSource::speaker, TranscriptChannel::speaker, "話者1"},
        std::tuple{DiarizationAudioSource::mic, TranscriptChannel::mic, "話者2"}}) {
    SCOPED_TRACE(diarizationAudioSourceName(source));
    TranscriptSegment probe = segment(12.05, "ここ", channel);
    probe.endSeconds = 12.35;
    // The segments at 10.5 and 15 fall to S1 and S2 with or without the shift, so both speakers
    // stay present and only the probe's label depends on the offset. Shifted by 0.4, S1 covers
    // 10.4 to 12.4 and takes in all of 12.05 to 12.35. The microphone spans are not moved, so
    // there the probe stays with S2, who starts at 12.
    writeTranscript(id, {segment(10.5, "前", channel), probe, segment(15, "後", channel)});
    const auto result = QCoro::waitFor(labels->runDiarization(id, source, 0.4));
    EXPECT_TRUE(result.applied);
    EXPECT_EQ(whos()[1], std::optional<std::string>(who));
    EXPECT_EQ(SpeakersArtifact::load(id)->audioSource, source);
  }
  // Shows that each source was diarized from its own track, in the order of the loop.
  EXPECT_EQ(diarizer->files, (std::vector<std::string>{"speaker.m4a", "mic.m4a"}));
}

// A diarization runs for minutes on buffers of hundreds of megabytes; what it freed must not
// stay resident for the life of the process once it is over.
TEST_F(SpeakerLabelsTest, WhatTheDiarizerFreedLeavesTheProcessWhenItEnds) {
  addMeeting(std::nullopt);
  auto fragmenting = std::make_shared<FragmentingDiarizer>();
  fragmenting->segments = diarizer->segments;
  // The backend callback looks at this member when asked, so the replacement takes effect although
  // labels already exists.
  diarizer = fragmenting;
  const double before = residentMegabytes();
  const auto result = QCoro::waitFor(labels->runDiarization(id, DiarizationAudioSource::mic, 0));
  const double after = residentMegabytes();
  EXPECT_TRUE(result.applied);
  // The limit is half of the 64 MB that the fake frees. If that memory stayed resident, growth
  // would be near 64 MB and fail here.
  EXPECT_LT(after - before, 32.0) << "resident " << before << " MB, then " << after << " MB";
  // The kept block was still allocated at the second reading, so the memory had to be given back
  // with a live block behind it.
  EXPECT_TRUE(fragmenting->kept);
}

TEST_F(SpeakerLabelsTest, ARedoWritesNoopOrRemovesTheSummaryWhenItLabels) {
  addMeeting(std::nullopt);
  diarizer->segments = {speech("S1", 0, 6)};
  redo();
  // A redo that finds one speaker records "noop", whereas the automatic step clears the outcome in
  // the same situation.
  EXPECT_EQ(outcome(), "noop");
  EXPECT_EQ(cancelled, std::vector<std::string>{id});

  diarizer->segments = {speech("S1", 0, 2.5), speech("S2", 2.5, 6)};
  // Sets up every trace that a summary can leave, namely the file, the status, an error and live
  // text, so that each removal below has something to remove.
  writeSummary(id);
  store->edits().markSummarized(id);
  recorder->summaryTexts().editSummaryError([&](auto& errors) { errors[id] = "前回の失敗"; });
  recorder->summaryTexts().editLiveSummaryText([&](auto& texts) { texts[id] = "前回の要約"; });
  redo();
  EXPECT_EQ(outcome(), std::nullopt);
  EXPECT_EQ(whos(), (std::vector<std::optional<std::string>>{std::string("話者1"), std::string("話者2")}));
  EXPECT_FALSE(std::filesystem::exists(recordingFileURL(id, recording_files::kSummary)));
  EXPECT_EQ(store->index().statusOfRecording(id), RecordingStatus::transcribed);
  EXPECT_EQ(recorder->summaryTexts().summaryError().count(id), 0u);
  EXPECT_EQ(recorder->summaryTexts().liveSummaryText().count(id), 0u);

  // A rename of that run's speaker relabels the transcript and drops the new summary too.
  writeSummary(id);
  store->edits().markSummarized(id);
  // The edit names the speaker by the diarizer's own ID, S1, and not by the label shown in the
  // transcript.
  labels->applySpeakerEdit(id, SpeakerEdit{SpeakerEdit::Rename{"S1", "佐藤"}});
  ASSERT_TRUE(until([&] { return recorder->busy().ids(HoldKind::diarizing).empty(); }));
  // Numbering covers the speakers without a name. Once S1 is called 佐藤, S2 becomes the first
  // unnamed one and changes from 話者2 to 話者1.
  EXPECT_EQ(whos(), (std::vector<std::optional<std::string>>{std::string("佐藤"), std::string("話者1")}));
  EXPECT_FALSE(std::filesystem::exists(recordingFileURL(id, recording_files::kSummary)));
  // One cancellation for each of the two redos and one for the rename; the first redo cancelled
  // too, although it labelled nothing.
  EXPECT_EQ(cancelled.size(), 3u);
}

TEST_F(SpeakerLabelsTest, ARedoWithAMeetCodeReportsAManualRun) {
  addMeeting(kCode);
  redo();
  ASSERT_EQ(labelEvents().size(), 1u);
  EXPECT_EQ(labelEvents()[0]["payload"]["trigger"], "manual");
  EXPECT_EQ(labelEvents()[0]["payload"]["distinctWho"], 2);
}

TEST_F(SpeakerLabelsTest, ARedoIsRefusedWhileOtherWorkHoldsTheRecording) {
  addMeeting(std::nullopt);
  store->edits().setDiarizationOutcome(id, std::string("earlier"));
  struct Case {
    const char* name;
    // Each hold has a matching release, so that a refusal is down to the one condition under test
    // and not to one left from an earlier case.
    std::function<void()> hold;
    std::function<void()> release;
  } cases[] = {
      {"transcribing", [&] { recorder->busy().edit(HoldKind::transcribing, [&](auto& s) { s.insert(id); }); },
       [&] { recorder->busy().set(HoldKind::transcribing, {}); }},
      {"trimming", [&] { recorder->busy().edit(HoldKind::trimming, [&](auto& s) { s.insert(id); }); },
       [&] { recorder->busy().set(HoldKind::trimming, {}); }},
      {"diarizing", [&] { recorder->busy().edit(HoldKind::diarizing, [&](auto& s) { s.insert(id); }); },
       [&] { recorder->busy().set(HoldKind::diarizing, {}); }},
      {"transcoding", [&] { ASSERT_TRUE(store->work().beginTranscoding(id)); }, [&] { store->work().endTranscoding(id); }},
      {"needs repair", [&] { store->edits().restoreStatus(id, RecordingStatus::needsRepair); },
       [&] { store->edits().restoreStatus(id, RecordingStatus::transcribed); }},
      {"audio deleted",
       [&] { ASSERT_TRUE(updateRecordingMeta(id, [&](RecordingMeta& m) { m.audioDeletedAt = clock.date(); })); },
       [&] { ASSERT_TRUE(updateRecordingMeta(id, [](RecordingMeta& m) { m.audioDeletedAt.reset(); })); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.hold();
    labels->redoSpeakerLabels(id);
    settle();
    // The refusal has to come before any effect: no diarizer call, no cancelled summary and no
    // change to the stored outcome.
    EXPECT_TRUE(diarizer->files.empty());
    EXPECT_TRUE(cancelled.empty());
    EXPECT_EQ(outcome(), "earlier");
    c.release();
  }
  EXPECT_TRUE(logs->contains("redoSpeakerLabels skipped: audio deleted id=" + id));
}

TEST_F(SpeakerLabelsTest, TheEventCountsCaptionLinesInsideTheRecordingWindow) {
  const double t0 = 1748768400;
  addMeeting(kCode);
  auto line = [](double startSeconds, double endSeconds) {
    // std::to_string writes a double in fixed notation with six decimals, so the times reach the
    // spool as fractional JSON numbers without an exponent.
    return R"({"v":1,"speaker":"A","startMs":)" + std::to_string(startSeconds * 1000) + R"(,"endMs":)" +
           std::to_string(endSeconds * 1000) + R"(,"text":"x"})" + "\n";
  };
  auto writeSpool = [](const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  };
  // One second in (window -0.95..0.55 s), two seconds before the start (ends at -2.45 s), and
  // one whose window starts 61 s in.
  const std::string lines = line(t0 + 1, t0 + 1) + line(t0 - 3, t0 - 2) + line(t0 + 62.95, t0 + 64);
  writeSpool(meetCaptionsDirectory() / (std::string(kCode) + ".jsonl"), lines);
  // The same lines are stored one level above the captions directory. A count of 0 for the code
  // "../elsewhere" then shows that the path was not followed, not that the file was absent.
  writeSpool(meetCaptionsDirectory() / ".." / "elsewhere.jsonl", lines);
  writeTranscript(id, {segment(0, "a", TranscriptChannel::mic, "A"), segment(1, "b", TranscriptChannel::mic, "B"),
                       segment(2, "c", TranscriptChannel::mic, "A")});
  Transcript labelled = *readTranscriptFile(id);
  // The label source is set on the decoded transcript, which is then written back as text over the
  // first version.
  labelled.labelSource = "diarization";
  writeText(recordingFileURL(id, recording_files::kTranscript), *labelled.encodedCompact());

  struct Case {
    double duration;
    std::optional<std::string> code;
    int spoolLines;
  } cases[] = {{60, kCode, 1}, {0, kCode, 2}, {0, std::string("../elsewhere"), 0}, {0, std::nullopt, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.duration);
    ASSERT_TRUE(updateRecordingMeta(id, [&](RecordingMeta& m) { m.duration = c.duration; }));
    const auto payload = RecorderSpeakerLabels::labelOutcomePayload(id, c.code, 3, false);
    EXPECT_EQ(payload.at("spoolLines"), JSONValue(c.spoolLines));
    EXPECT_EQ(payload.at("rejectedLines"), JSONValue(3));
    // Three labelled segments, A, B and A, make two distinct names.
    EXPECT_EQ(payload.at("distinctWho"), JSONValue(2));
    EXPECT_EQ(payload.at("labelSource"), JSONValue("diarization"));
    EXPECT_EQ(payload.at("trigger"), JSONValue("auto"));
  }
  // Without a transcript the payload is still built, with 0 names and the source "none".
  std::filesystem::remove(recordingFileURL(id, recording_files::kTranscript));
  const auto bare = RecorderSpeakerLabels::labelOutcomePayload(id, kCode, 0, true);
  EXPECT_EQ(bare.at("distinctWho"), JSONValue(0));
  EXPECT_EQ(bare.at("labelSource"), JSONValue("none"));
  EXPECT_EQ(bare.at("trigger"), JSONValue("manual"));
}

}  // namespace
}  // namespace ostrel
