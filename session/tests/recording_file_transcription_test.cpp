/*
 * Checks how a recording's stored tracks become a transcript: how the offset between them is
 * chosen, how echo is removed, how the two passes are merged, and what survives a failure. The
 * decision functions are tested with tables of plain values. The other tests run the real
 * transcription and finishing code over scripted passes and a scripted echo canceller, which
 * answer by file name and note their calls. The transcribing hold marks a recording from the
 * request to the end of its run, and the tests wait for it or check that it is gone. Imports,
 * requests that queue up and resumed work use the same fixture with their own hooks.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "library/recording_holds.h"
#include "platform/concurrency/completion.h"
#include "platform/media/testing/media_test_support.h"
#include "platform/qt/task_handle.h"
#include "platform/testing/qt/await_task.h"
#include "platform/testing/qt/run_until_idle.h"
#include "session/finishing/finishing_pipeline.h"
#include "session/finishing/recording_file_transcription.h"
#include "session/recorder/recorder_summary_texts.h"
#include "session/tests/publishing_test_support.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using platform::testing::awaitTask;
using Kind = RecordingAudioProbe::Kind;
using FileError = FileTranscriber::FileTranscriptionError;

// A finite stored offset wins. Otherwise the offset is the microphone's duration minus the
// speaker's, as in 100 - 98 = 2. A difference from -5 to 95 is accepted, with negatives raised to
// 0: 100 - 103 = -3 gives 0, still as an estimate. Outside that range, as with 90 - 100 = -10 or
// 100 - 3 = 97, the offset is unknown and 0 is used.
TEST(RecordingAudioProbe, DecidesFromTheUsableTracksTheStoredOffsetAndTheDurations) {
  // A stored offset that is not a number must count as none, or it would spread into all the times
  // shifted by it.
  const double nan = std::nan("");
  struct Case {
    const char* name;
    bool micUsable;
    bool speakerUsable;
    std::optional<double> stored;
    std::optional<double> mic;
    std::optional<double> speaker;
    RecordingAudioProbe expected;
  };
  // With only one usable track there is nothing to align, so even a stored offset of 2.0 gives 0
  // there.
  const Case cases[] = {
      {"speaker a little shorter", true, true, std::nullopt, 100, 98, {2, Kind::durationEstimate}},
      {"speaker much longer", true, true, std::nullopt, 90, 100, {0, Kind::offsetUnknown}},
      {"speaker a little longer", true, true, std::nullopt, 100, 103, {0, Kind::durationEstimate}},
      {"speaker far too short", true, true, std::nullopt, 100, 3, {0, Kind::offsetUnknown}},
      {"lower bound included", true, true, std::nullopt, 100, 105, {0, Kind::durationEstimate}},
      {"upper bound included", true, true, std::nullopt, 100, 5, {95, Kind::durationEstimate}},
      {"stored offset", true, true, -1.5, 100, 50, {-1.5, Kind::metaOffset}},
      {"stored offset not finite", true, true, nan, 100, 98, {2, Kind::durationEstimate}},
      {"no duration", true, true, std::nullopt, std::nullopt, 98, {0, Kind::offsetUnknown}},
      {"no speaker track", true, false, 2.0, 100, std::nullopt, {0, Kind::singleTrack}},
      {"no microphone track", false, true, 2.0, std::nullopt, 98, {0, Kind::singleTrack}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RecordingAudioProbe::decide(c.micUsable, c.speakerUsable, c.stored, c.mic, c.speaker), c.expected);
  }
}

// A pending outcome means unfinished, whatever transcript exists. A recovered recording counts
// only if it has no outcome, no transcript and still the status "recorded". Deleted audio
// overrules both, since there is nothing left to read.
TEST(UnfinishedTranscript, IsOneTheLastRunLeftPendingOrARecoveredRecordingThatHasNoneYet) {
  struct Case {
    const char* name;
    std::optional<std::string> outcome;
    std::optional<std::string> recoveryState;
    std::string status;
    bool hasTranscript;
    bool audioDeleted;
    bool unfinished;
  };
  // Two rows are easy to break: a recovered recording whose outcome is "skipped" has had its
  // attempt and is not tried again, and one that holds a transcript from a merge counts as done.
  const Case cases[] = {
      {"finishing cut off", "pending", std::nullopt, "transcribed", true, false, true},
      {"finishing never saved", "pending", std::nullopt, "recorded", false, false, true},
      {"import cut off", "importPending", std::nullopt, "recorded", false, false, true},
      {"retranscription cut off", "retranscriptionPending", std::nullopt, "summarized", true, false, true},
      {"retranscription cut off, audio deleted since", "retranscriptionPending", std::nullopt, "summarized", true, true,
       false},
      {"recovered, nothing made yet", std::nullopt, "recovered", "recorded", false, false, true},
      {"recovered and transcribed", "partial", "recovered", "transcribed", true, false, false},
      {"recovered, recogniser missing then", "skipped", "recovered", "recorded", false, false, false},
      {"recovered, transcript left by a merge", std::nullopt, "recovered", "recorded", true, false, false},
      {"recovered and summarized", std::nullopt, "recovered", "summarized", false, false, false},
      {"audio deleted", "pending", "recovered", "recorded", false, true, false},
      {"an ordinary recording", std::nullopt, std::nullopt, "recorded", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingMeta meta;
    meta.transcriptionOutcome = c.outcome;
    meta.recoveryState = c.recoveryState;
    meta.status = c.status;
    // Whether the date is present is what decides here, not how long ago it is.
    if (c.audioDeleted) meta.audioDeletedAt = platform::Date::fromUnixSeconds(1.7e9);
    EXPECT_EQ(RecordingFileTranscription::leftUnfinished(meta, c.hasTranscript), c.unfinished);
  }
}

// Fixture that builds the transcription over the finishing pipeline and replaces the passes, the
// echo canceller and the labelling with scripted steps that keep a record of their calls.
class RecordingFileTranscriptionTest : public testing::PublishingTest {
 protected:
  void SetUp() override {
    PublishingTest::SetUp();
    // The labelling step only notes the ID and the offset it was given, so tests can see whether
    // and with what offset a run reached it.
    pipeline = std::make_unique<FinishingPipeline>(testing::finishingOver(
        *store, *recorder, *publishing, steps, [this](std::string id, double offset) -> QCoro::Task<void> {
          labelled.emplace_back(std::move(id), offset);
          co_return;
        }));
    // Record reads go through a counting reader, which lets a test prove that a run reads its
    // record once. Reads that the tests make themselves are not counted.
    files = std::make_unique<RecordingFileTranscription>(testing::fileTranscriptionOver(
        *store, *recorder, surroundings, *pipeline, [this](const std::string& id) {
          const std::lock_guard lock(readsMutex);
          ++recordReads[id];
          return readRecordingMeta(id);
        }));
    // A directory of this test's own, so a test can ask for it to be empty and thus find a
    // forgotten echo-cancelled copy.
    files->temporaryDirectory = home.path() / "tmp";
    fs::create_directories(files->temporaryDirectory);
    // An import's pass: the language its model is said to hear, read in English where the English
    // set serves, else handed to the English pass.
    files->transcribeIdentifyingLanguage = [this](fs::path file, TranscriptChannel channel, std::string locale,
                                                  platform::CancellationToken token) -> QCoro::Task<PassResult> {
      identified.push_back(file.filename().string());
      // This error is the signal for handing the file to the English pass. It returns before a
      // pass is noted, so the English pass is the only one counted.
      if (heardEnglish && !englishServes) co_return platform::fail(FileError::spokenInEnglish);
      // Goes on through the scripted pass, so identified files are noted in `passes` as well, with
      // the language heard in place of the one asked for.
      auto passing = files->transcribePass(std::move(file), channel, heardEnglish ? "en-US" : std::move(locale), token);
      co_return co_await passing;
    };
    files->transcribePass = [this](fs::path file, TranscriptChannel channel, std::string locale,
                                   platform::CancellationToken) -> QCoro::Task<PassResult> {
      std::string name = file.filename().string();
      // Noted before anything can wait, so the list shows the order in which passes began, not
      // ended.
      passes.emplace_back(name, channel);
      passLocales.push_back(locale);
      // The echo-cancelled copy says what the microphone track says.
      if (name.rfind("ostrel-aec-", 0) == 0) {
        // The copy must still exist while it is being read; deleting it is allowed only after the
        // pass. It is then looked up under the microphone's script.
        EXPECT_TRUE(fs::exists(file));
        name = "mic.m4a";
      }
      // With a gate set, each pass stops here after it has been noted, so a test can count the
      // started passes while none can finish.
      if (gate) {
        auto waiting = platform::CompletionAwaiter(*gate);
        co_await waiting;
      }
      if (speakerWaitsForMicrophone && name == "speaker.m4a") {
        // The newest entry is this speaker pass until the microphone's pass adds its own, which
        // ends the wait. After three seconds the answer is false, so passes run strictly in turn
        // make the test fail instead of hanging.
        micBeganDuringSpeakerPass = platform::testing::waitUntil(
            [&] { return passes.back().second == TranscriptChannel::mic; }, std::chrono::seconds(3));
      }
      // Cancels the run but still goes on to the scripted result, so the run itself has to notice
      // the cancelled token and save nothing.
      if (cancelOnMicPass && name == "mic.m4a") cancelOnMicPass->cancel();
      const auto scripted = script.find(name);
      // A file without a script fails to decode, so a pass that a test did not expect shows up as
      // a failed run.
      if (scripted == script.end()) co_return platform::fail(FileError::decodeFailed);
      if (!scripted->second) co_return platform::fail(scripted->second.error());
      Transcript transcript = *scripted->second;
      // The transcript takes the locale this pass was asked for, in place of the one in the
      // script, so the stored locale shows the choice made by the code under test.
      transcript.locale = locale;
      transcript.segments = FileTranscriber::settingChannel(channel, std::move(transcript.segments));
      co_return transcript;
    };
    // Copies the microphone's file instead of processing it, so there is a real output file whose
    // later removal can be checked. With a failure set it returns before writing anything.
    files->echoCanceller = [this](const fs::path& mic, const fs::path&, const fs::path& output, double offset,
                                  const platform::CancellationToken&)
        -> platform::Result<OfflineAEC::Outcome, OfflineAEC::Failure> {
      aecOffsets.push_back(offset);
      aecOutput = output;
      if (aecFailure) return platform::fail(*aecFailure);
      fs::copy_file(mic, output);
      return OfflineAEC::Outcome{48000, 48000};
    };
  }

  void TearDown() override {
    // Taken down in the reverse order of building: the transcription was built over the pipeline,
    // and both over the store and recorder that the base class provides.
    files.reset();
    pipeline.reset();
    PublishingTest::TearDown();
  }

  using PassResult = RecordingFileTranscription::PassResult;

  // A summarized recording with its old transcript, the audio files named and the offset stored.
  void addSummarized(const std::string& id, std::optional<double> storedOffset) {
    // An empty offset leaves the record without one, which is what makes a run fall back to an
    // estimate.
    addRecording(id, [&](RecordingMeta& meta) { meta.speakerOffsetSeconds = storedOffset; });
    writeTranscript(id, {segment(0, "古い", TranscriptChannel::mic), segment(1, "古い相手", TranscriptChannel::speaker)});
    writeSummary(id);
    store->edits().markSummarized(id);
    // The tracks hold plain text instead of sound; the scripted steps go by the file's name and
    // never decode it.
    writeText(recordingFileURL(id, recording_files::kMic), "mic audio");
    writeText(recordingFileURL(id, recording_files::kSpeaker), "speaker audio");
    // A leftover summary error and half-written summary text, so a test can see whether a run
    // clears them or leaves them alone.
    recorder->summaryTexts().editSummaryError([&](auto& errors) { errors[id] = "前回の失敗"; });
    recorder->summaryTexts().editLiveSummaryText([&](auto& texts) { texts[id] = "途中"; });
  }

  // The locale given here does not reach the result, because the scripted pass replaces it with
  // the one asked for.
  static Transcript said(std::vector<TranscriptSegment> segments) {
    Transcript transcript;
    transcript.locale = "ja-JP";
    transcript.segments = std::move(segments);
    return transcript;
  }
  // Times are on the track's own line. For the speaker they come before the offset is added, so a
  // segment at 10.0 with an offset of 0.5 ends up at 10.5.
  static TranscriptSegment timed(double start, double end, const std::string& text,
                                 std::optional<double> confidence = std::nullopt) {
    TranscriptSegment s = segment(start, text);
    s.endSeconds = end;
    s.confidence = confidence;
    return s;
  }

  static OfflineAEC::Failure failure(OfflineAEC::Failure::Kind kind) {
    OfflineAEC::Failure made;
    made.kind = kind;
    return made;
  }

  using Purpose = RecordingFileTranscription::Purpose;
  // A run over the record as it is now.
  void run(const std::string& id, RecordingAudioProbe probe, Purpose purpose = Purpose::retranscription,
           platform::CancellationToken token = {}) {
    // This helper starts below the request methods, so it sets the mark itself that the run is
    // expected to remove at its end.
    recorder->busy().edit(HoldKind::transcribing, [&](auto& ids) { ids.insert(id); });
    // The facts come from the record as it stands at this moment; a later change to the record
    // does not reach the run through them.
    const auto meta = readRecordingMeta(id);
    awaitTask(files->transcribeRecordingFiles(id, recordingFileURL(id, recording_files::kMic),
                                              meta ? RecordingFileTranscription::RecordFacts::of(*meta)
                                                   : RecordingFileTranscription::RecordFacts{},
                                              probe, purpose, token));
  }

  std::unique_ptr<FinishingPipeline> pipeline;
  std::unique_ptr<RecordingFileTranscription> files;
  // Results by file name. Note that emplace keeps an existing entry, so a test that wants another
  // answer for the same file has to erase or clear first.
  std::map<std::string, platform::Result<Transcript, FileError>> script;
  std::vector<std::pair<std::string, TranscriptChannel>> passes;
  std::vector<std::string> passLocales;
  // What the model is said to hear in a file's speech, and the files it was asked about.
  bool heardEnglish = false;
  // Only matters together with heardEnglish: when false, the identifying pass reports English
  // speech instead of reading it.
  bool englishServes = true;
  std::vector<std::string> identified;
  // When set, passes wait for this completion. Assigning `release` to it ties both together, so
  // completing `release` lets them all go.
  std::optional<platform::Completion> gate;
  // The system audio's pass runs until the microphone's begins, for at most a few seconds.
  bool speakerWaitsForMicrophone = false;
  bool micBeganDuringSpeakerPass = false;
  // Cancelled as the microphone's pass runs, as a run given up on is.
  platform::CancellationSource* cancelOnMicPass = nullptr;
  platform::Completion release;
  std::vector<double> aecOffsets;
  // The output's path is kept because the code under test chooses its name; tests need it to match
  // the pass and to check that the file was deleted.
  fs::path aecOutput;
  // Set to make the echo canceller fail. The kind decides what follows: a processing failure falls
  // back to the raw track, a cancellation fails the run.
  std::optional<OfflineAEC::Failure> aecFailure;
  std::vector<std::pair<std::string, double>> labelled;
  // The records the transcription read, by recording; the launch's search reads on a worker.
  std::mutex readsMutex;
  std::map<std::string, int> recordReads;
};

TEST_F(RecordingFileTranscriptionTest, ARetranscriptionWithAStoredOffsetCancelsTheEchoAndDropsTheMicrophonesRepeats) {
  // The stored 0.5 is the same offset that the probe gives below, and it has to reach the
  // canceller, the merge and the labelling unchanged.
  addSummarized("r1", 0.5);
  script.emplace("speaker.m4a", said({timed(10.0, 12.0, "来週の予定を確認します")}));
  // The first repeats the far end (shifted onto the microphone's line); the second is the user's own.
  script.emplace("mic.m4a", said({timed(10.5, 12.5, "来週の予定を確認します"), timed(20, 21, "了解です")}));

  run("r1", {0.5, Kind::metaOffset});

  EXPECT_EQ(aecOffsets, std::vector<double>{0.5});
  // The temporary copy is removed once the run is over.
  EXPECT_FALSE(fs::exists(aecOutput));
  ASSERT_EQ(passes.size(), 2u);
  EXPECT_EQ(passes[0], std::make_pair(std::string("speaker.m4a"), TranscriptChannel::speaker));
  EXPECT_EQ(passes[1].first, aecOutput.filename().string());
  EXPECT_EQ(passes[1].second, TranscriptChannel::mic);
  const auto transcript = readTranscriptFile("r1");
  ASSERT_TRUE(transcript);
  // Of three scripted segments two remain. The speaker's 10.0 to 12.0 moves to 10.5 to 12.5 and
  // covers the microphone's identical text, which is dropped as an echo.
  ASSERT_EQ(transcript->segments.size(), 2u);
  EXPECT_EQ(transcript->segments[0].channel, TranscriptChannel::speaker);
  EXPECT_DOUBLE_EQ(transcript->segments[0].startSeconds, 10.5);
  EXPECT_EQ(transcript->segments[1].text, "了解です");
  // The summary described the old transcript, so it goes with its error and live text, and the
  // status falls back from summarized to transcribed.
  EXPECT_FALSE(fs::exists(recordingFileURL("r1", recording_files::kSummary)));
  EXPECT_EQ(store->index().statusOfRecording("r1"), RecordingStatus::transcribed);
  EXPECT_EQ(recorder->summaryTexts().summaryError().count("r1"), 0u);
  EXPECT_EQ(recorder->summaryTexts().liveSummaryText().count("r1"), 0u);
  // Labelling gets the same offset as the merge, otherwise speaker spans and text would lie on
  // different time lines.
  EXPECT_EQ(labelled, (std::vector<std::pair<std::string, double>>{{"r1", 0.5}}));
  EXPECT_TRUE(recorder->busy().ids(HoldKind::transcribing).empty());
}

// The echo canceller, and the microphone's pass over what it leaves, do not wait for the system
// audio's pass to end; the transcript is the one they make one after the other.
TEST_F(RecordingFileTranscriptionTest, TheMicrophonesEchoIsCancelledAndItsPassBegunBesideTheSystemAudiosPass) {
  addSummarized("r1", 0.5);
  script.emplace("speaker.m4a", said({timed(10.0, 12.0, "来週の予定を確認します")}));
  script.emplace("mic.m4a", said({timed(10.5, 12.5, "来週の予定を確認します"), timed(20, 21, "了解です")}));
  speakerWaitsForMicrophone = true;

  run("r1", {0.5, Kind::metaOffset});

  // False if the microphone's pass had begun only after the speaker's pass ended, because the wait
  // inside that pass would have run out.
  EXPECT_TRUE(micBeganDuringSpeakerPass);
  EXPECT_EQ(aecOffsets, std::vector<double>{0.5});
  ASSERT_EQ(passes.size(), 2u);
  EXPECT_EQ(passes[1].first, aecOutput.filename().string());
  EXPECT_FALSE(fs::exists(aecOutput));
  const auto transcript = readTranscriptFile("r1");
  ASSERT_TRUE(transcript);
  ASSERT_EQ(transcript->segments.size(), 2u);
  EXPECT_EQ(transcript->segments[0].channel, TranscriptChannel::speaker);
  EXPECT_EQ(transcript->segments[1].text, "了解です");
  EXPECT_TRUE(recorder->busy().ids(HoldKind::transcribing).empty());
}

// 再文字起こし reads a recording again in the language its transcript is in (its live tracks, or
// its import, identified it) whatever the model would hear; an imported file, which has no
// transcript yet, is read in the language its pass's model identifies, by the English pass where
// that pass had no engine for English.
TEST_F(RecordingFileTranscriptionTest, ARecordingIsTranscribedAgainInTheLanguageOfItsTranscript) {
  struct Case {
    const char* locale;
    Purpose purpose;
    bool heardEnglish;
    bool englishServes;
    const char* asked;
    std::vector<std::string> passLocales;
  };
  int n = 0;
  // Retranscriptions run two passes and so list their locale twice; imports have one track and
  // list it once. In the fourth row the identifying pass reports English it cannot read, and the
  // single "en-US" is the English pass. The last row shows that an import does not take its
  // language from a stored transcript: "en-US" is on disk, yet "ja-JP" is asked for.
  for (const Case& c : {Case{"en-US", Purpose::retranscription, false, true, "en-US", {"en-US", "en-US"}},
                        Case{"ja-JP", Purpose::retranscription, true, true, "ja-JP", {"ja-JP", "ja-JP"}},
                        Case{"ja-JP", Purpose::import, true, true, "en-US", {"en-US"}},
                        Case{"ja-JP", Purpose::import, true, false, "en-US", {"en-US"}},
                        Case{"en-US", Purpose::import, false, true, "ja-JP", {"ja-JP"}}}) {
    SCOPED_TRACE(std::string(c.locale) + " " + c.asked + " " + std::to_string(n));
    heardEnglish = c.heardEnglish;
    englishServes = c.englishServes;
    identified.clear();
    const std::string id = "l" + std::to_string(n++);
    addSummarized(id, 0.5);
    Transcript before;
    before.locale = c.locale;
    before.segments = {segment(0, "old", TranscriptChannel::mic)};
    // Replaces the transcript that addSummarized wrote, since the locale on disk is what this test
    // varies.
    writeText(recordingFileURL(id, recording_files::kTranscript), *before.encodedCompact());
    // Each round sets its own script; without clearing, emplace would keep the entries of the
    // round before.
    script.clear();
    passLocales.clear();
    script.emplace("speaker.m4a", said({timed(1, 2, "Let's begin")}));
    script.emplace("mic.m4a", said({timed(5, 6, "Sounds good")}));
    // An import is a recording of one track.
    const bool imported = c.purpose == Purpose::import;
    run(id, imported ? RecordingAudioProbe{0, Kind::singleTrack} : RecordingAudioProbe{0.5, Kind::metaOffset},
        c.purpose);
    EXPECT_EQ(passLocales, c.passLocales);
    // Only imports ask for the language to be identified. A retranscription must not ask, even
    // when the model would hear English.
    EXPECT_EQ(identified, imported ? std::vector<std::string>{"mic.m4a"} : std::vector<std::string>{});
    ASSERT_TRUE(readTranscriptFile(id));
    EXPECT_EQ(readTranscriptFile(id)->locale, c.asked);
  }
}

// An offset estimated from the durations is used for the merge, but starts no echo cancellation,
// unlike a stored one. After the merge it is written to the record, where later runs find it.
TEST_F(RecordingFileTranscriptionTest, AnEstimatedOffsetIsStoredAfterTheMergeWithoutEchoCancellation) {
  addSummarized("r1", std::nullopt);
  script.emplace("speaker.m4a", said({timed(1, 2, "相手")}));
  script.emplace("mic.m4a", said({timed(5, 6, "自分")}));
  run("r1", {2, Kind::durationEstimate});
  EXPECT_TRUE(aecOffsets.empty());
  EXPECT_EQ(readRecordingMeta("r1")->speakerOffsetSeconds, std::optional<double>(2));
  // The speaker's segment at 1 second moves by 2 to 3, which puts it before the microphone's at 5.
  EXPECT_DOUBLE_EQ(readTranscriptFile("r1")->segments[0].startSeconds, 3);
  EXPECT_EQ(labelled, (std::vector<std::pair<std::string, double>>{{"r1", 2}}));
}

// When the speaker track holds no speech, the microphone's text cannot be told apart by speaker
// and is stored as mixed. The offset for labelling is the stored one, or 0 where none is stored.
TEST_F(RecordingFileTranscriptionTest, WithoutSpeechOnTheSystemAudioTheMicrophoneIsSavedAsMixedWithTheStoredOffset) {
  struct Case {
    const char* name;
    std::optional<platform::Result<Transcript, FileError>> speaker;
    std::optional<double> stored;
  };
  const Case cases[] = {
      {"silent speaker", said({}), 1.5},
      {"silent speaker, no offset stored", said({}), std::nullopt},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "m" + std::to_string(n++);
    addSummarized(id, c.stored);
    writeTranscript(id, {segment(0, "古い", TranscriptChannel::mic)});
    script.clear();
    labelled.clear();
    passes.clear();
    if (c.speaker) script.emplace("speaker.m4a", *c.speaker);
    script.emplace("mic.m4a", said({timed(0, 1, "一"), timed(2, 3, "二")}));
    // Only the row with a stored offset gives the echo canceller a reason to start before the
    // speaker's silence is known.
    run(id, {c.stored.value_or(0), c.stored ? Kind::metaOffset : Kind::offsetUnknown});
    // An echo cancelled on the guess that the far end spoke is left unused.
    ASSERT_FALSE(passes.empty());
    // The last pass has to read the raw track: with no far end there is no echo to remove, and a
    // copy made early is not used.
    EXPECT_EQ(passes.back(), std::make_pair(std::string("mic.m4a"), TranscriptChannel::mic));
    // A copy made too early must also be deleted.
    EXPECT_TRUE(fs::is_empty(files->temporaryDirectory));
    const auto transcript = readTranscriptFile(id);
    ASSERT_EQ(transcript->segments.size(), 2u);
    for (const auto& s : transcript->segments) EXPECT_EQ(s.channel, TranscriptChannel::mixed);
    EXPECT_EQ(labelled, (std::vector<std::pair<std::string, double>>{{id, c.stored.value_or(0)}}));
  }
}

// A run that fails at any step saves nothing: a speaker pass that failed (stalled, say) never
// leaves a transcript without the other participants, whatever the stored one holds.
TEST_F(RecordingFileTranscriptionTest, FailedRunsKeepTheTranscriptAndTheSummary) {
  // A null outcome marks the rows in which the run itself is cancelled; their stored outcome must
  // stay as it was. The other rows name the outcome that the failure writes.
  struct Case {
    const char* name;
    std::optional<FileError> speakerError;
    std::optional<FileError> micError;
    std::optional<OfflineAEC::Failure::Kind> aec;
    const char* outcome;
    bool storedHasSpeakerText = true;
  };
  const Case cases[] = {
      {"speaker pass fails over speaker text", FileError::decodeFailed, std::nullopt, std::nullopt, "failed"},
      {"speaker pass times out over a transcript without speaker text", FileError::finalizeTimedOut, std::nullopt,
       std::nullopt, "failed", false},
      {"run cancelled while the microphone is transcribed", std::nullopt, std::nullopt, std::nullopt, nullptr},
      {"microphone pass given up on with the run", std::nullopt, FileError::cancelled, std::nullopt, nullptr},
      {"models unavailable", std::nullopt, FileError::modelUnavailable, std::nullopt, "skipped"},
      {"microphone unreadable", std::nullopt, FileError::decodeFailed, std::nullopt, "failed"},
      {"echo cancellation cancelled", std::nullopt, std::nullopt, OfflineAEC::Failure::Kind::cancelled, "failed"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "f" + std::to_string(n++);
    addSummarized(id, 0.5);
    // Covers the tempting shortcut: even if the stored transcript has no speaker text to lose, a
    // failed speaker pass must not be replaced by a microphone-only result.
    if (!c.storedHasSpeakerText) writeTranscript(id, {segment(0, "古い", TranscriptChannel::mic)});
    // The whole file is kept as text, so a rewrite with any difference would be noticed.
    const auto before = readText(recordingFileURL(id, recording_files::kTranscript));
    script.clear();
    // Both branches are wrapped in the same result type, because the conditional operator cannot
    // join a failure and a transcript by itself.
    script.emplace("speaker.m4a", c.speakerError ? PassResult(platform::fail(*c.speakerError))
                                                 : PassResult(said({timed(0, 1, "相手")})));
    script.emplace("mic.m4a", c.micError ? PassResult(platform::fail(*c.micError)) : PassResult(said({timed(3, 4, "自分")})));
    aecFailure.reset();
    if (c.aec) aecFailure = failure(*c.aec);
    const auto outcomeBefore = readRecordingMeta(id)->transcriptionOutcome;
    platform::CancellationSource cancelling;
    // Only rows without an outcome get a source that cancels during the microphone's pass; in the
    // others the token handed over stays uncancelled.
    cancelOnMicPass = c.outcome ? nullptr : &cancelling;
    run(id, {0.5, Kind::metaOffset}, Purpose::retranscription, cancelling.token());
    EXPECT_EQ(readRecordingMeta(id)->transcriptionOutcome,
              c.outcome ? std::optional<std::string>(c.outcome) : outcomeBefore);
    EXPECT_EQ(readText(recordingFileURL(id, recording_files::kTranscript)), before);
    EXPECT_TRUE(fs::exists(recordingFileURL(id, recording_files::kSummary)));
    EXPECT_EQ(store->index().statusOfRecording(id), RecordingStatus::summarized);
    EXPECT_TRUE(recorder->busy().ids(HoldKind::transcribing).empty());
  }
  // Checked once after the loop: none of the failing runs may have reached the labelling.
  EXPECT_TRUE(labelled.empty());
}

// Imports given up on, as at the program's end: the one under way stops and the ones still
// waiting for their thread never start; none is inserted and none tells of a failure (what the
// importer keeps for the next launch is its journal).
TEST_F(RecordingFileTranscriptionTest, ImportsGivenUpOnInsertNothingAndSayNothing) {
  std::atomic<int> started{0};
  // Stays inside the import until its token is cancelled, so the imports that have begun keep
  // their threads busy and the rest have to wait.
  files->importer = [&](const fs::path&, const platform::CancellationToken& token)
      -> platform::Result<ImportedRecording, AudioToolError> {
    ++started;
    while (!token.isCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return platform::fail(AudioToolError(ImportError::cancelled));
  };
  const std::size_t rows = store->index().recordings().size();
  std::vector<fs::path> many;
  // Sixty-four files are more than can start together, so some are certain to be waiting when the
  // end comes.
  for (int i = 0; i < 64; ++i) many.push_back(home.path() / ("call-" + std::to_string(i) + ".m4a"));
  files->importAudioFiles(many);
  ASSERT_TRUE(platform::testing::waitUntil([&] { return started > 0; }));
  // Zero is the number of tasks still running after at most ten seconds, so each import under way
  // has noticed its cancellation.
  EXPECT_EQ(platform::endTasks(std::chrono::seconds(10)), 0u);
  EXPECT_LT(started, 64);
  // A cancellation is not shown to the user as an error, and the row count taken before must be
  // unchanged.
  EXPECT_EQ(recorder->lastError(), std::nullopt);
  EXPECT_EQ(store->index().recordings().size(), rows);
}

// The voice-activity model an import's run takes first loads while the file is converted, not
// after it: the conversion and the load each wait here for the other to have begun.
TEST_F(RecordingFileTranscriptionTest, AnImportsVoiceActivityModelLoadsWhileItsFileIsConverted) {
  std::atomic<bool> converting{false}, loading{false};
  // Raises its own flag, then waits up to five seconds for the other one. If the two steps ran in
  // turn, the first would time out and report false, so both answers are true only when the steps
  // overlap.
  const auto meets = [](std::atomic<bool>& mine, const std::atomic<bool>& other) {
    mine = true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!other && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return other.load();
  };
  std::atomic<bool> loadMet{false}, conversionMet{false};
  std::atomic<int> loads{0};
  // Counts its calls, because a single import must load the model once.
  files->loadVoiceActivity = [&](const platform::CancellationToken&) {
    ++loads;
    loadMet = meets(loading, converting);
  };
  files->importer = [&](const fs::path&, const platform::CancellationToken&)
      -> platform::Result<ImportedRecording, AudioToolError> {
    conversionMet = meets(converting, loading);
    // The conversion fails on purpose: no transcription follows, and the error it leaves is what
    // the test waits for.
    return platform::fail(AudioToolError(ImportError::decodeFailed));
  };
  files->importAudioFiles({home.path() / "call.m4a"});
  ASSERT_TRUE(until([&] { return recorder->lastError().has_value(); }));
  EXPECT_EQ(loads, 1);
  EXPECT_TRUE(loadMet);
  EXPECT_TRUE(conversionMet);
}

// A failure of the processing itself does not end the run. The raw microphone track is read
// instead and the reason is logged, whereas a cancelled canceller makes the run fail.
TEST_F(RecordingFileTranscriptionTest, AFailedEchoCancellationFallsBackToTheRawMicrophone) {
  addSummarized("r1", 0.5);
  aecFailure = failure(OfflineAEC::Failure::Kind::aec);
  aecFailure->aecError = OfflineAEC::OfflineAECError::micTruncated;
  script.emplace("speaker.m4a", said({timed(0, 1, "相手")}));
  script.emplace("mic.m4a", said({timed(3, 4, "自分")}));
  run("r1", {0.5, Kind::metaOffset});
  ASSERT_EQ(passes.size(), 2u);
  // The second pass has the raw file's name, not that of a temporary copy, and both sides still
  // reach the transcript.
  EXPECT_EQ(passes[1].first, "mic.m4a");
  EXPECT_EQ(readTranscriptFile("r1")->segments.size(), 2u);
  EXPECT_TRUE(logs->contains("offline AEC failed, falling back to raw mic: " + aecFailure->description()));
}

TEST_F(RecordingFileTranscriptionTest, ARetranscriptionWhoseTranscriptCannotBeWrittenKeepsTheSummary) {
  addSummarized("r1", std::nullopt);
  script.emplace("mic.m4a", said({timed(0, 1, "新しい")}));
  fs::remove(recordingFileURL("r1", recording_files::kTranscript));
  // A folder with an entry in it takes the transcript's place, and a file cannot replace a folder
  // that is not empty.
  fs::create_directories(recordingFileURL("r1", recording_files::kTranscript) / "in-the-way");
  run("r1", {0, Kind::singleTrack});
  // The summary may be removed only after the new transcript is on disk. Removed earlier, a failed
  // write would cost the user both.
  EXPECT_TRUE(fs::exists(recordingFileURL("r1", recording_files::kSummary)));
  // The earlier summary error stays too, since nothing about the summary has changed.
  EXPECT_EQ(recorder->summaryTexts().summaryError().count("r1"), 1u);
  EXPECT_EQ(readRecordingMeta("r1")->transcriptionOutcome, std::optional<std::string>("failed"));
  EXPECT_TRUE(labelled.empty());
}

// An import differs from a retranscription in what it leaves alone: it removes no summary and
// starts no labelling. Its one track is stored as mixed.
TEST_F(RecordingFileTranscriptionTest, AnImportedRunKeepsTheSummaryAndLabelsNothingAndNoSpeechIsSkipped) {
  addSummarized("r1", std::nullopt);
  script.emplace("mic.m4a", said({timed(0, 1, "取り込み")}));
  run("r1", {0, Kind::singleTrack}, Purpose::import);
  EXPECT_EQ(readTranscriptFile("r1")->segments.at(0).channel, TranscriptChannel::mixed);
  EXPECT_TRUE(fs::exists(recordingFileURL("r1", recording_files::kSummary)));
  EXPECT_TRUE(labelled.empty());

  addRecording("r2");
  writeText(recordingFileURL("r2", recording_files::kMic), "mic audio");
  // The erase is needed because emplace would keep the earlier transcript for this name.
  script.erase("mic.m4a");
  script.emplace("mic.m4a", said({}));
  run("r2", {0, Kind::singleTrack}, Purpose::import);
  // A pass that succeeds without any segment is recorded as skipped and writes no transcript file,
  // so an empty result cannot be taken for a finished one.
  EXPECT_EQ(readRecordingMeta("r2")->transcriptionOutcome, std::optional<std::string>("skipped"));
  EXPECT_FALSE(fs::exists(recordingFileURL("r2", recording_files::kTranscript)));
}

// Requests are marked at once but run in turn. The mark is also what refuses a second request for
// the same recording.
TEST_F(RecordingFileTranscriptionTest, RequestsRunOneAfterAnotherAndBusyRecordingsAreRefused) {
  addSummarized("a", std::nullopt);
  addSummarized("b", std::nullopt);
  // Without a speaker track each run has exactly one pass, so the number of passes equals the
  // number of runs started.
  fs::remove(recordingFileURL("a", recording_files::kSpeaker));
  fs::remove(recordingFileURL("b", recording_files::kSpeaker));
  script.emplace("mic.m4a", said({timed(0, 1, "はい")}));
  gate = release;

  files->retranscribe("a");
  files->retranscribe("b");
  // Refused, as "a" is already marked: it appears once in the cancelled summaries and is labelled
  // once.
  files->retranscribe("a");
  EXPECT_EQ(recorder->busy().ids(HoldKind::transcribing), (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(steps.cancelledSummaries, (std::vector<std::string>{"a", "b"}));
  // Gives a second run the chance to start; the gate keeps the first from ending, so a count of 1
  // shows that b is waiting.
  settle();
  // Only the first run has started.
  EXPECT_EQ(passes.size(), 1u);
  release.complete();
  ASSERT_TRUE(until([&] { return recorder->busy().ids(HoldKind::transcribing).empty(); }));
  EXPECT_EQ(passes.size(), 2u);
  // The order of labelling shows that a finished before b. With one track the offset is 0.
  EXPECT_EQ(labelled, (std::vector<std::pair<std::string, double>>{{"a", 0}, {"b", 0}}));

  // Two different grounds for refusal: a is held by another kind of work, and b has lost its
  // audio. Neither may be marked, and the second is logged.
  recorder->busy().edit(HoldKind::trimming, [](auto& ids) { ids.insert("a"); });
  updateRecordingMeta("b", [&](RecordingMeta& meta) { meta.audioDeletedAt = clock.date(); });
  files->retranscribe("a");
  files->retranscribe("b");
  EXPECT_TRUE(recorder->busy().ids(HoldKind::transcribing).empty());
  EXPECT_TRUE(logs->contains("retranscribe skipped: audio deleted id=b"));
}

// A run reads its recording's record once, when it is asked for, and takes what it needs of it
// along: whether the audio is gone, the stored offset and whether the recording was recovered.
// The offset that the tracks' durations gave goes into the record with the new transcript.
TEST_F(RecordingFileTranscriptionTest, ARunReadsItsRecordOnceWhenItIsAskedFor) {
  const auto tone = [](double seconds) {
    // Real audio is needed here, because the requests probe the tracks for their durations; the
    // passes themselves remain scripted.
    return platform::media::testing::sine(48000, 1, std::int64_t(seconds * 48000));
  };
  script.emplace("speaker.m4a", said({timed(1, 2, "相手")}));
  script.emplace("mic.m4a", said({timed(5, 6, "自分")}));
  for (const bool resumed : {false, true}) {
    SCOPED_TRACE(resumed ? "a finishing resumed at the launch" : "a retranscription");
    const std::string id = resumed ? "resumed" : "again";
    addSummarized(id, std::nullopt);
    if (resumed) {
      // A pending outcome makes the launch's search find the recording, and the recovered state
      // makes its new transcript partial.
      updateRecordingMeta(id, [](RecordingMeta& meta) {
        meta.transcriptionOutcome = FinishingPipeline::kTranscriptPending;
        meta.recoveryState = "recovered";
      });
    }
    platform::media::testing::writeFile(recordingFileURL(id, recording_files::kMic),
                                        platform::media::AudioFileSettings::alac(48000, 1), tone(2.0));
    platform::media::testing::writeFile(recordingFileURL(id, recording_files::kSpeaker),
                                        platform::media::AudioFileSettings::alac(48000, 1), tone(1.5));
    // Cleared after the setup, so the count covers the request and its run alone.
    recordReads.clear();

    if (resumed) {
      // The resumed search is awaited as a task, while a retranscription is only started. In both
      // cases the end is taken from the released hold.
      awaitTask(files->resumeUnfinishedTranscripts());
    } else {
      files->retranscribe(id);
    }
    ASSERT_TRUE(until([&] { return recorder->busy().ids(HoldKind::transcribing).empty(); }));

    // The launch's search reads on a worker thread, so the counts are read under the same lock.
    const std::lock_guard lock(readsMutex);
    EXPECT_EQ(recordReads[id], 1);
    const auto meta = readRecordingMeta(id);
    ASSERT_TRUE(meta && meta->speakerOffsetSeconds);
    // 2.0 - 1.5 = 0.5 seconds, with some tolerance for how the files report their lengths.
    EXPECT_NEAR(*meta->speakerOffsetSeconds, 0.5, 0.01);
    const auto transcript = readTranscriptFile(id);
    ASSERT_TRUE(transcript);
    EXPECT_EQ(transcript->segments.size(), 2u);
    // Only the recovered recording is marked partial, since part of it may have been lost; a plain
    // retranscription is complete.
    EXPECT_EQ(transcript->partial, resumed);
  }
}

// One recording in three steps: with only the microphone it is a single track, with a speaker
// track the durations give about 0.5, and a stored 0.25 then overrides that estimate even though
// both files can be read.
TEST_F(RecordingFileTranscriptionTest, TheProbeReadsTheTracksAndTakesTheStoredOffset) {
  addRecording("r1");
  const auto tone = [](double seconds) {
    return platform::media::testing::sine(48000, 1, std::int64_t(seconds * 48000));
  };
  platform::media::testing::writeFile(recordingFileURL("r1", recording_files::kMic),
                                      platform::media::AudioFileSettings::alac(48000, 1), tone(2.0));
  EXPECT_EQ(RecordingFileTranscription::probeRecordingAudio("r1", std::nullopt), (RecordingAudioProbe{0, Kind::singleTrack}));
  platform::media::testing::writeFile(recordingFileURL("r1", recording_files::kSpeaker),
                                      platform::media::AudioFileSettings::alac(48000, 1), tone(1.5));
  const auto estimated = RecordingFileTranscription::probeRecordingAudio("r1", std::nullopt);
  EXPECT_EQ(estimated.kind, Kind::durationEstimate);
  EXPECT_NEAR(estimated.speakerOffsetSeconds, 0.5, 0.01);
  EXPECT_EQ(RecordingFileTranscription::probeRecordingAudio("r1", 0.25), (RecordingAudioProbe{0.25, Kind::metaOffset}));
}

}  // namespace
}  // namespace ostrel
