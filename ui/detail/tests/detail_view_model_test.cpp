/*
 * Checks the detail screen's view model from the outside: what it loads, when it reloads, and
 * which requests it passes on. Tests prepare a recording's files, show it, then change holds, row
 * values, app state or files, and compare the artifacts, panels, player and the lists kept by the
 * fake environment. A file written while the screen is up stays unnoticed until something causes a
 * reload, such as loadArtifacts(), the end of a hold or a status change. Several tests use that
 * gap to prove that a reload did or did not happen. Peaks, timers and term extraction finish
 * later, so their results are read after settle() or pumpPostedEvents().
 */
#include <gtest/gtest.h>

#include "library/model/time_texts.h"
#include "ui/detail/tests/detail_test_support.h"

namespace ostrel {
namespace {

using testing::seg;
using Tier = SpeakerLabelConfidence::Tier;
using Channel = TranscriptChannel;

// Sets the state alone; a test that needs a document address or a failure adds it to the result.
DrivePublishState driveInDetailViewModel(const char* state) {
  DrivePublishState drive;
  drive.state = state;
  return drive;
}

class DetailLoading : public testing::DetailTest {
 protected:
  // Three clusters; B is merged into A, whose identity is named; two identities of an
  // earlier run no longer match.
  void writeSpeakers(const std::string& id, bool withEdits) {
    SpeakersArtifact run;
    run.version = 1;
    run.audioSource = DiarizationAudioSource::speaker;
    run.runID = "run-1";
    // The second value is the cluster's speaking time: merging B into A gives 10 + 5 = 15 seconds
    // in the roster.
    run.clusters = {{"A", 10, {1, 0}, 0.9}, {"B", 5, {0, 1}, 0.9}, {"C", 3, {1, 1}, 0.9}};
    // Only C's span has low figures, which matches the single item to check that the analysis
    // summary reports.
    run.spans = {{"A", 0, 2, 0.9, 0.9}, {"B", 2, 4, 0.9, 0.9}, {"C", 4, 6, 0.2, 0.3}};
    ASSERT_TRUE(run.write(id).hasValue());
    // Leaves just the run on disk, for the case where nobody has edited the speakers.
    if (!withEdits) return;
    SpeakerEditsArtifact edits = SpeakerEditsArtifact::fresh(run);
    // The first two identities belong to clusters A and B. The other four have no cluster, and of
    // these only the two with a non-empty name are expected back as orphaned names.
    edits.identities = {{"id-1", std::string("佐藤"), {1, 0}, std::string("A"), 1.0},
                        {"id-5", std::nullopt, {0, 1}, std::string("B"), 1.0},
                        {"id-2", std::string("田中"), {}, std::nullopt, std::nullopt},
                        {"id-3", std::string(""), {}, std::nullopt, std::nullopt},
                        {"id-4", std::nullopt, {}, std::nullopt, std::nullopt},
                        {"id-6", std::string("山田"), {}, std::nullopt, std::nullopt}};
    // Merges are expressed in identity ids, not cluster ids: id-5 (cluster B) goes into id-1
    // (cluster A).
    edits.merges = {{"id-1", {"id-5"}}};
    ASSERT_TRUE(edits.write(id).hasValue());
  }
  // The segments cover the same times as the three spans and carry the labels as they stand after
  // the merge, so the first two share a name.
  std::vector<TranscriptSegment> labelledSegments() {
    return {seg(0, 2, Channel::speaker, "こんにちは", "佐藤"), seg(2, 4, Channel::speaker, "はい", "佐藤"),
            seg(4, 6, Channel::speaker, "どうも", "話者1")};
  }
};

// A missing transcript must not stop the rest of the folder from being read.
TEST_F(DetailLoading, WithoutATranscriptTheSummaryNotesTermsAndEventStillLoad) {
  const std::string id = addRecording(kN, "定例", 4, std::nullopt, [](RecordingMeta& meta) {
    meta.meetingNotes = "決定事項";
    meta.contextTerms = std::vector<std::string>{"Ostrel"};
    meta.linkedEvent = LinkedEventSnapshot{};
    meta.linkedEvent->title = "定例会";
  });
  writeSummary(id, "# 要約", "minutes");
  // Complete speaker files are present, so the empty speaker values below come from the missing
  // transcript and not from missing speaker data.
  writeSpeakers(id, true);
  const DetailArtifacts& a = showDetail(id).artifacts();
  EXPECT_FALSE(a.transcript);
  EXPECT_FALSE(a.diarizationSource);
  EXPECT_FALSE(a.speakerClusterCount);
  EXPECT_TRUE(a.speakerRoster.empty());
  ASSERT_TRUE(a.summary);
  EXPECT_EQ(a.summary->markdown, "# 要約");
  EXPECT_EQ(a.meetingNotes, "決定事項");
  EXPECT_EQ(a.contextTerms, std::vector<std::string>{"Ostrel"});
  ASSERT_TRUE(a.linkedEvent);
  EXPECT_EQ(a.linkedEvent->title, "定例会");
}

// Speaker files count only if the transcript's label source is exactly "diarization"; the same
// files stay on disk throughout, and only the source changes.
TEST_F(DetailLoading, SpeakerStateOnlyForLabelsOfTheDiarizer) {
  const std::string id = addRecording(kN, "定例");
  writeSpeakers(id, true);
  // The last entry differs from the accepted value by its capital letter alone, so the comparison
  // is case-sensitive.
  for (const char* source : {"", "captions", "Diarization"}) {
    // An empty entry is written as a transcript with no label source at all.
    writeTranscript(id, labelledSegments(), *source ? std::optional<std::string>(source) : std::nullopt);
    const DetailArtifacts& a = showDetail(id).artifacts();
    // Later rounds show the same recording again, so the rewritten transcript is read explicitly.
    detail->loadArtifacts();
    EXPECT_TRUE(a.speakerRoster.empty()) << source;
    EXPECT_TRUE(a.speakerConfidenceTiers.empty()) << source;
    EXPECT_TRUE(a.orphanedSpeakerNames.empty()) << source;
    EXPECT_FALSE(a.labeledAudioSource) << source;
  }

  writeTranscript(id, labelledSegments(), "diarization");
  detail->loadArtifacts();
  const DetailArtifacts& a = detail->artifacts();
  // Counts the clusters of the run, before merges; the roster below counts people after them,
  // hence 3 here and 2 there.
  EXPECT_EQ(a.speakerClusterCount, 3);
  EXPECT_EQ(a.labeledAudioSource, DiarizationAudioSource::speaker);
  ASSERT_EQ(a.speakerRoster.size(), 2u);
  EXPECT_EQ(a.speakerRoster[0].who, "佐藤");
  EXPECT_DOUBLE_EQ(a.speakerRoster[0].durationSeconds, 15);
  EXPECT_EQ(a.orphanedSpeakerNames, (std::vector<std::string>{"田中", "山田"}));
  EXPECT_EQ(a.speakerConfidenceTiers.size(), 3u);
  // The two texts use different counts on purpose of the rule above: three analysed clusters, two
  // roster entries.
  EXPECT_EQ(detail->speakerAnalysisSummary(), "話者を解析しました（3人）・要確認 1 件");
  EXPECT_EQ(detail->speakers().rosterTitle(), "話者ロスター（2人）");
}

// With no edits file there is no merge, so all three clusters stay separate, and no identities
// that could be orphaned.
TEST_F(DetailLoading, WithoutEditsTheRosterComesFromTheRunAlone) {
  const std::string id = addRecording(kN, "定例");
  writeSpeakers(id, false);
  writeTranscript(id, labelledSegments(), "diarization");
  const DetailArtifacts& a = showDetail(id).artifacts();
  EXPECT_EQ(a.speakerRoster.size(), 3u);
  EXPECT_TRUE(a.orphanedSpeakerNames.empty());
  EXPECT_EQ(a.speakerClusterCount, 3);
  EXPECT_FALSE(a.speakerConfidenceTiers.empty());
}

TEST_F(DetailLoading, RecordingStyleMatchesExactly) {
  // Neither another letter case nor the Japanese name is mapped to a style; such a value gives no
  // style instead of a default.
  const std::pair<const char*, std::optional<SummaryStyle>> cases[] = {
      {"minutes", SummaryStyle::minutes}, {"MINUTES", std::nullopt}, {"議事録", std::nullopt}};
  int n = kN;
  for (const auto& [raw, style] : cases) {
    // Each case takes the next number, as the folder id is derived from it and a reused one would
    // hit the previous recording.
    const std::string id = addRecording(n++, "定例", 4, std::nullopt, [&](RecordingMeta& meta) { meta.summaryStyle = raw; });
    EXPECT_EQ(showDetail(id).artifacts().recordingStyle, style) << raw;
  }
}

TEST_F(DetailLoading, ATitleChangeRecomputesOnlyTheCurrentMeetingInformation) {
  // Same title and start as the recording, so at first the summary counts as made from the current
  // information.
  SummaryMeetingInfo saved{platform::Date::fromUnixSeconds(1748768400), std::string("定例"), std::nullopt};
  const std::string id = addRecording(kN, "定例", 4, std::nullopt, [&](RecordingMeta& meta) {
    meta.titleSource = RecordingTitleSource::user;
    meta.summaryMeetingInfo = saved;
  });
  showDetail(id);
  ASSERT_TRUE(detail->artifacts().currentMeetingInfo);
  EXPECT_EQ(detail->artifacts().currentMeetingInfo->title, "定例");
  EXPECT_FALSE(detail->summaryInputsChanged());

  // The file now lacks the saved information. If the title change caused a full reload, the saved
  // value checked below would be gone.
  ASSERT_TRUE(updateRecordingMeta(id, [](RecordingMeta& meta) {
    meta.title = "週次定例";
    meta.summaryMeetingInfo.reset();
  }));
  // Changing the row's title is what the screen reacts to; the edit of meta.json above went
  // unnoticed.
  store->index().recording(id)->setTitle("週次定例");
  EXPECT_EQ(detail->artifacts().currentMeetingInfo->title, "週次定例");
  // Still the value read when the recording was shown, which proves that the files were not read
  // again.
  EXPECT_EQ(detail->artifacts().savedSummaryMeetingInfo, saved);
  // The saved title and the current one now differ, so the summary counts as out of date.
  EXPECT_TRUE(detail->summaryInputsChanged());
}

TEST_F(DetailLoading, ARecordingWithoutRowStillReadsItsFolder) {
  const std::string id = folderID(7);
  // Writes meta.json without inserting a row, so the library index does not know this recording.
  writeMeta(id, [](RecordingMeta& meta) { meta.meetingNotes = "メモ"; });
  showDetail(id);
  EXPECT_FALSE(detail->found());
  EXPECT_EQ(detail->artifacts().meetingNotes, "メモ");
  // The prompt can be built even though there is no row to take a title from.
  EXPECT_EQ(detail->confirmationAlert(ConfirmationKind::deleteRecording).title, "この録音を削除しますか？");
}

// Covers showing, hiding and switching recordings, and the events that make the screen read its
// files again.
class DetailLifecycle : public testing::DetailTest {};

TEST_F(DetailLifecycle, TranscriptionReloadsBothWaysSummaryAndLabellingOnlyWhenTheyEnd) {
  const std::string id = addRecording(kN, "定例");
  showDetail(id);
  ASSERT_FALSE(detail->artifacts().transcript);

  writeTranscript(id, {seg(0, 1, Channel::mic, "一")});
  // The transcript was written after the screen was shown, so it can only appear through the
  // reload that this hold causes.
  holds.set(HoldKind::transcribing, {id});
  EXPECT_TRUE(detail->artifacts().transcript) << "start of a transcription";
  writeTranscript(id, {seg(0, 1, Channel::mic, "一"), seg(1, 2, Channel::mic, "二")});
  // The second segment was added while the hold was on; clearing the hold brings it in.
  holds.set(HoldKind::transcribing, {});
  EXPECT_EQ(detail->artifacts().transcript->segments.size(), 2u) << "end of a transcription";

  // Each round writes one segment more than is loaded, so the count tells whether the file was
  // read: 2 stays 2 at the start and becomes 3 at the end, then 3 becomes 4.
  for (HoldKind kind : {HoldKind::summarizing, HoldKind::diarizing}) {
    const auto before = detail->artifacts().transcript->segments.size();
    writeTranscript(id, std::vector<TranscriptSegment>(before + 1, seg(0, 1, Channel::mic, "x")));
    holds.set(kind, {id});
    EXPECT_EQ(detail->artifacts().transcript->segments.size(), before) << "no reload when the run starts";
    holds.set(kind, {});
    EXPECT_EQ(detail->artifacts().transcript->segments.size(), before + 1) << "reload when it ends";
  }
  // Another recording's work changes nothing.
  writeTranscript(id, {});
  // The file on disk now has no segments, so a reload caused by the other recording's hold would
  // empty the list.
  holds.set(HoldKind::transcribing, {folderID(9)});
  EXPECT_FALSE(detail->artifacts().transcript->segments.empty());
}

TEST_F(DetailLifecycle, TheEndOfATrimReloadsThePlayerWithTheTrimmedFiles) {
  const std::string id = addRecording(kN, "定例", 4);
  showDetail(id);
  settle();
  EXPECT_NEAR(playback->duration(), 4, 0.01);
  holds.set(HoldKind::trimming, {id});
  // The shorter track replaces the old one while the hold is on; the player takes it up when the
  // hold is cleared.
  writeTrack(id, recording_files::kMic, 2);
  holds.set(HoldKind::trimming, {});
  // Checked before settle(): the player is already reloaded when the hold ends, while the peaks
  // follow later.
  EXPECT_NEAR(playback->duration(), 2, 0.01);
  settle();
  // The stub returns one value per bin, so this is also the number of bins the screen asked for.
  EXPECT_EQ(detail->combinedPeaks().size(), 600u);
}

TEST_F(DetailLifecycle, AStatusChangeReloadsTheFiles) {
  const std::string id = addRecording(kN, "定例");
  showDetail(id);
  writeSummary(id, "要約");
  // The summary was written after the recording was shown; the new status is what makes the screen
  // look for it.
  store->index().recording(id)->setStatus(RecordingStatus::summarized);
  EXPECT_TRUE(detail->artifacts().summary);
}

TEST_F(DetailLifecycle, ChangingTheRecordingEndsTrimModeAndClosesItsPrompts) {
  const std::string first = addRecording(kN, "一つ目", 90);
  const std::string second = addRecording(2, "二つ目", 30);
  writeSummary(second, "二つ目の要約");
  showDetail(first);
  // From here to the rename, every kind of open state is piled up on the first recording, so that
  // one switch has to clear it all except the open summary.
  detail->setShowSummary(true);
  detail->enterTrimMode();
  ASSERT_TRUE(detail->inTrimMode());
  detail->requestTrimConfirmation();
  playback->play();
  detail->requestMerge("A", "B", "佐藤");
  detail->beginTitleRename();

  detail->show(second);
  EXPECT_FALSE(appState.trimModeRecordingID());
  EXPECT_FALSE(detail->showTrimConfirm());
  EXPECT_FALSE(playback->isPlaying());
  EXPECT_FALSE(detail->pendingSpeakerMerge());
  EXPECT_FALSE(detail->isRenamingTitle());
  EXPECT_TRUE(detail->showSummary()) << "the inspector stays open";
  EXPECT_EQ(detail->artifacts().summary->markdown, "二つ目の要約");
  EXPECT_EQ(playback->loadedID(), second);
  // With the merge gone there is nothing left to confirm. A request kept across the switch would
  // be sent here, for a recording that is no longer on screen.
  detail->confirm();
  EXPECT_TRUE(environment.edits.empty());
}

// Covers the preview in trim mode, where the selection from 10 to 20 seconds decides where
// playback starts and stops.
TEST_F(DetailLifecycle, TrimPreviewStopsAtTheSelectionsEndAndWaitsAtItsStart) {
  const std::string id = addRecording(kN, "定例", 30);
  showDetail(id);
  detail->enterTrimMode();
  detail->setTrimRange({10, 20});
  // A position before the selection: the toggle must jump to 10 and not play from 5.
  playback->seek(5);
  detail->toggleSelectionPlayback();
  EXPECT_TRUE(playback->isPlaying());
  EXPECT_DOUBLE_EQ(playback->currentTime(), 10);
  // Seeking onto the end while playing has the effect of reaching it: playback stops and the
  // position returns to the start.
  playback->seek(20);
  EXPECT_FALSE(playback->isPlaying());
  EXPECT_DOUBLE_EQ(playback->currentTime(), 10);

  playback->seek(25);  // paused: nothing
  EXPECT_DOUBLE_EQ(playback->currentTime(), 25);

  playback->seek(15);
  detail->toggleSelectionPlayback();
  EXPECT_DOUBLE_EQ(playback->currentTime(), 15) << "inside the selection it plays on";
  detail->toggleSelectionPlayback();
  EXPECT_FALSE(playback->isPlaying());
  // Five milliseconds short of the end counts as the end; playing on from there would stop again
  // at once.
  playback->seek(19.995);
  detail->toggleSelectionPlayback();
  EXPECT_DOUBLE_EQ(playback->currentTime(), 10) << "at the selection's end it starts over";

  // The library list's requests, refused while the recording is being trimmed.
  appState.setTrimPreviewToggleRequests(1);
  // The last toggle left the player running, so this first request pauses it.
  EXPECT_FALSE(playback->isPlaying());
  holds.set(HoldKind::trimming, {id});
  // The player is paused, so an accepted request would start it; while the trimming hold is on it
  // stays paused.
  appState.setTrimPreviewToggleRequests(2);
  EXPECT_FALSE(playback->isPlaying());

  // Out of trim mode nothing stops at the end of the range.
  holds.set(HoldKind::trimming, {});
  detail->cancelTrim();
  detail->show(id);
  playback->seek(15);
  playback->play();
  // Beyond the former end at 20 seconds, yet playback goes on, since the selection no longer
  // applies.
  playback->seek(25);
  EXPECT_TRUE(playback->isPlaying());
}

// The window mode decides what hiding the screen does: behind the settings the recording stays
// loaded, in the library it is unloaded.
TEST_F(DetailLifecycle, DisappearingUnloadsThePlayerOnlyInTheLibrary) {
  const std::string id = addRecording(kN, "定例", 30);
  showDetail(id);
  appState.setMode(AppState::WindowMode::settings);
  // Runs while the mode is already settings; the order matters, because disappear() goes by the
  // mode it finds.
  detail->disappear();
  EXPECT_EQ(playback->loadedID(), id);

  appState.setMode(AppState::WindowMode::library);
  detail->show(id);
  detail->enterTrimMode();
  // In the library, leaving also ends trim mode, which is kept in the app state and would
  // otherwise outlive the screen.
  detail->disappear();
  EXPECT_FALSE(playback->loadedID());
  EXPECT_FALSE(appState.trimModeRecordingID());
}

TEST_F(DetailLifecycle, TheSpaceKeyIsLeftToTheInspectorsText) {
  const std::string id = addRecording(kN, "定例", 30);
  showDetail(id);
  detail->setInspectorHasFocus(true);
  // The return value tells whether the key was used; false leaves it to the text that has the
  // focus.
  EXPECT_FALSE(detail->spaceKey());
  EXPECT_FALSE(playback->isPlaying());
  detail->setInspectorHasFocus(false);
  EXPECT_TRUE(detail->spaceKey());
  EXPECT_TRUE(playback->isPlaying());
  // The key toggles, so a second press pauses, and it still counts as used.
  EXPECT_TRUE(detail->spaceKey());
  EXPECT_FALSE(playback->isPlaying());
}

class DetailPanels : public testing::DetailTest {
 protected:
  // How often each panel of the screen told of a change since the counting began.
  struct Heard {
    // rows counts resets of the row model, so it shows a rebuilt transcript list apart from a
    // change told by the transcript panel.
    int header = 0, player = 0, transcript = 0, rows = 0, speakers = 0, summary = 0, notes = 0;
  };
  // Needs an existing view model, so call it after showDetail(). Call it once per test: the
  // counters are not reset, and a second set of connections would count each signal twice.
  void listen() {
    QObject::connect(&detail->header(), &DetailHeaderPanel::changed, [this] { ++heard.header; });
    QObject::connect(&detail->player(), &DetailPlayerPanel::changed, [this] { ++heard.player; });
    QObject::connect(&detail->transcript(), &DetailTranscriptPanel::changed, [this] { ++heard.transcript; });
    QObject::connect(&detail->transcript().rows(), &QAbstractItemModel::modelReset, [this] { ++heard.rows; });
    QObject::connect(&detail->speakers(), &DetailSpeakersPanel::changed, [this] { ++heard.speakers; });
    QObject::connect(&detail->summary(), &DetailSummaryPanel::changed, [this] { ++heard.summary; });
    QObject::connect(&detail->notes(), &DetailNotesPanel::changed, [this] { ++heard.notes; });
  }
  Heard heard;
};

// A running summary's new text reaches the summary alone, and its end reloads the files
// without rebuilding the transcript list that did not change.
TEST_F(DetailPanels, AChangeIsToldOnlyByThePanelsItChanges) {
  const std::string id = addRecording(kN, "定例");
  writeTranscript(id, {seg(0, 2, Channel::mic, "一"), seg(3, 5, Channel::mic, "二")});
  // Set before the recording is shown, so the screen opens with the summary already running.
  holds.set(HoldKind::summarizing, {id});
  showDetail(id);
  // Lets the peaks finish before counting starts, so that their arrival is not mistaken for a
  // reaction to the summary.
  settle();
  ASSERT_EQ(detail->transcript().rows().rowCount(), 2);
  listen();

  environment.liveTexts[id] = "## 決定";
  // Changing the fake's text does not tell the screen anything; the signal does.
  Q_EMIT environment.summaryTextsChanged();
  EXPECT_EQ(detail->summary().liveText(), "## 決定");
  EXPECT_EQ(heard.summary, 1);
  EXPECT_EQ(heard.header + heard.player + heard.transcript + heard.rows + heard.speakers + heard.notes, 0);

  writeSummary(id, "## 決定\n- 来週までに更新");
  environment.liveTexts.erase(id);
  // Comes last, because the end of the hold makes the screen read the files: by then the summary
  // is written and the live text is gone.
  holds.set(HoldKind::summarizing, {});
  EXPECT_EQ(detail->summary().state(), "body");
  EXPECT_EQ(detail->header().processingBadgeText(), "");
  // The counts add up over the test: one change for the live text and one for the finished
  // summary.
  EXPECT_EQ(heard.summary, 2);
  // The header changes once, when the processing badge disappears.
  EXPECT_EQ(heard.header, 1);
  // The reload read the transcript too, but it is unchanged, so neither its panel nor its rows say
  // anything.
  EXPECT_EQ(heard.player + heard.transcript + heard.rows + heard.speakers, 0);
  EXPECT_EQ(detail->transcript().rows().rowCount(), 2);
}

// The player goes on behind the settings: the hidden screen follows none of it, and shows
// where it is when it comes back.
TEST_F(DetailPanels, AHiddenScreenFollowsNothingAndIsCurrentWhenShownAgain) {
  const std::string id = addRecording(kN, "定例", 30);
  showDetail(id);
  settle();
  appState.setMode(AppState::WindowMode::settings);
  detail->disappear();
  // Counting starts after disappear(), so only what a hidden screen would pass on is counted.
  listen();
  playback->seek(12);
  playback->play();
  holds.set(HoldKind::transcribing, {id});
  EXPECT_EQ(heard.header + heard.player + heard.transcript + heard.rows + heard.speakers + heard.summary + heard.notes,
            0);

  // Showing the recording again is enough to catch up with the seek, the playback and the hold
  // that were missed.
  detail->show(id);
  EXPECT_TRUE(detail->player().isPlaying());
  EXPECT_DOUBLE_EQ(detail->player().currentTime(), 12);
  EXPECT_EQ(detail->header().processingBadgeText(), "文字起こし中");
}

class DetailHeaderActions : public testing::DetailTest {};

// Submitting the field and pressing the button each commit. The first commit ends the renaming, so
// the second one sends nothing.
TEST_F(DetailHeaderActions, SubmittingAndPressingChangeRenamesOnce) {
  const std::string id = addRecording(kN, "定例");
  showDetail(id);
  detail->beginTitleRename();
  EXPECT_EQ(detail->titleDraftQt(), "定例");
  detail->setTitleDraftQt("  週次 ");
  detail->commitTitleRename();
  detail->commitTitleRename();
  ASSERT_EQ(environment.renames.size(), 1u);
  EXPECT_EQ(environment.renames[0].second, "  週次 ") << "the recorder trims, not the screen";
}

TEST_F(DetailHeaderActions, TheInfoRowAndItsBadges) {
  const std::string id = addRecording(kN, "定例", 4, std::nullopt, [](RecordingMeta& meta) {
    DrivePublishState drive = driveInDetailViewModel("published");
    // The drive state has been published once and failed later; the failure decides the badge and
    // offers a retry.
    drive.documentURL = "http://docs.example.com/d/1";
    drive.lastFailure = "503";
    meta.drivePublish = drive;
  });
  store->index().recording(id)->setDuration(4503);
  store->index().recording(id)->setStatus(RecordingStatus::transcribed);
  showDetail(id);
  const DetailHeaderPanel& header = detail->header();
  // 4503 seconds are 75 minutes and 3 seconds: the minutes run past 60 and no hours are shown.
  EXPECT_EQ(header.length(), "75:03");
  // The row's time is 09:00 UTC, which is 18:00 in the fixture's Tokyo time zone.
  EXPECT_EQ(header.date(), "2025/06/01 18:00");
  EXPECT_FALSE(header.size().isEmpty());
  EXPECT_EQ(header.statusBadgeText(), "文字起こし済");
  EXPECT_EQ(header.driveBadgeText(), "Drive 保存失敗");
  EXPECT_TRUE(header.showsRetry());
  EXPECT_EQ(header.documentURL(), "") << "only https is offered";
  // The same rule holds for the action itself, not just for the address the header shows.
  detail->openDocument();
  EXPECT_TRUE(environment.openedURLs.empty());

  holds.set(HoldKind::transcribing, {id});
  // With both holds on, the badge names the transcription.
  holds.set(HoldKind::summarizing, {id});
  EXPECT_EQ(header.processingBadgeText(), "文字起こし中");
  // A recording that needs repair shows neither badge, although both holds are still on.
  store->index().recording(id)->setStatus(RecordingStatus::needsRepair);
  EXPECT_FALSE(header.values().statusBadge);
  EXPECT_FALSE(header.values().processingBadge);

  environment.signIn = DetailEnvironment::SignIn::signedOut;
  // The changed sign-in state is noticed through this signal; when signed out there is no drive
  // badge, not even for a failure.
  Q_EMIT environment.sessionChanged();
  EXPECT_FALSE(header.values().driveBadge);
}

TEST_F(DetailHeaderActions, AnAcceptedRelinkReloadsTheRecordingARefusedOneDoesNot) {
  const std::string id = addRecording(kN, "定例");
  showDetail(id);
  EXPECT_EQ(detail->eventRow().label().toStdString(), "予定：なし");
  CalendarEvent event;
  event.title = "週次定例";
  event.start = platform::Date::fromUnixSeconds(1748768400);
  event.end = platform::Date::fromUnixSeconds(1748772000);
  // The recorder writes the link into meta.json when it accepts.
  ASSERT_TRUE(updateRecordingMeta(id, [&](RecordingMeta& meta) { meta.linkedEvent = LinkedEventSnapshot::fromEvent(event); }));

  // The link is already in meta.json, so a reload after the refusal would show it; its absence
  // proves that none took place.
  environment.acceptRelink = false;
  detail->eventRow().relink(event);
  EXPECT_FALSE(detail->artifacts().linkedEvent);
  environment.acceptRelink = true;
  detail->eventRow().relink(event);
  ASSERT_TRUE(detail->artifacts().linkedEvent);
  EXPECT_EQ(detail->artifacts().linkedEvent->title, "週次定例");
  // The two times are 3600 seconds apart, which gives 18:00 to 19:00 in Tokyo.
  EXPECT_EQ(detail->eventRow().label().toStdString(), "予定：週次定例 18:00\u201319:00");
  // The refused attempt reached the environment as well; the answer decides about the reload, not
  // whether the request is sent.
  ASSERT_EQ(environment.relinks.size(), 2u);
  EXPECT_EQ(environment.relinks[1].first, id);
}

TEST_F(DetailHeaderActions, AnHttpsDocumentOpens) {
  const std::string id = addRecording(kN, "定例", 4, std::nullopt, [](RecordingMeta& meta) {
    DrivePublishState drive = driveInDetailViewModel("published");
    drive.documentURL = "https://docs.example.com/d/1";
    meta.drivePublish = drive;
  });
  // The counterpart to the refused http address: this one is handed on unchanged.
  showDetail(id).openDocument();
  EXPECT_EQ(environment.openedURLs, std::vector<std::string>{"https://docs.example.com/d/1"});
}

TEST_F(DetailHeaderActions, RetryStaysDisabledUntilTheStoreReturns) {
  const std::string id = addRecording(kN, "定例");
  showDetail(id);
  // Keeps the request unanswered until finishDrive(), so the state in between can be checked.
  environment.holdDrive = true;
  detail->retryDriveStore();
  EXPECT_TRUE(detail->isPublishingNow());
  // Ignored while the first request is open, hence a single entry in the list.
  detail->retryDriveStore();
  EXPECT_EQ(environment.retries.size(), 1u);
  environment.finishDrive();
  EXPECT_FALSE(detail->isPublishingNow());

  // A request of an earlier recording does not clear the flag of the next one.
  const std::string other = addRecording(2, "次");
  // Starts a request for the first recording, which is still unanswered when the screen moves to
  // the next one.
  detail->publishNow();
  detail->show(other);
  detail->publishNow();
  ASSERT_TRUE(detail->isPublishingNow());
  environment.finishDrive();
  EXPECT_TRUE(detail->isPublishingNow());
}

TEST_F(DetailHeaderActions, ExportOffersTheTitleAsFileName) {
  const std::string id = addRecording(kN, "週次定例 2024/05/01", 4, 4);
  showDetail(id);
  // A recording with both tracks offers three exports; one with the microphone alone offers just
  // that track.
  EXPECT_EQ(detail->menu().exportTracks.size(), 3u);
  detail->exportAudio(AudioExporter::Track::mic);
  // Slashes cannot stand in a file name, so 2024/05/01 becomes 2024-05-01, followed by the track's
  // name.
  EXPECT_EQ(environment.suggestedNames, std::vector<std::string>{"週次定例 2024-05-01-マイク.m4a"});
  EXPECT_TRUE(environment.exports.empty()) << "the panel was cancelled";
  // With an answer from the save panel the export goes ahead, to exactly the chosen path.
  environment.savePanelAnswer = "/tmp/out.m4a";
  detail->exportAudio(AudioExporter::Track::mixed);
  ASSERT_EQ(environment.exports.size(), 1u);
  EXPECT_EQ(environment.exports[0].track, AudioExporter::Track::mixed);
  EXPECT_EQ(environment.exports[0].url, "/tmp/out.m4a");
}

TEST_F(DetailHeaderActions, ConfirmationsActOnlyWhenConfirmed) {
  const std::string id = addRecording(kN, "定例");
  writeTranscript(id, {seg(0, 1, Channel::mic, "一")});
  showDetail(id);
  detail->requestRetranscribe();
  EXPECT_EQ(detail->confirmationTitle(), "「定例」を再文字起こししますか？");
  detail->cancelConfirmation();
  EXPECT_TRUE(environment.retranscriptions.empty());
  detail->requestRetranscribe();
  detail->confirm();
  // One entry for two requests: the cancelled one left nothing behind.
  EXPECT_EQ(environment.retranscriptions, std::vector<std::string>{id});

  writeSummary(id, "要約");
  // Makes the new summary known to the screen. Only with an existing summary does resummarize()
  // ask before it replaces it.
  detail->loadArtifacts();
  detail->resummarize(SummaryStyle::success);
  EXPECT_TRUE(environment.summaries.empty());
  EXPECT_EQ(detail->confirmationLabel(), "再要約");
  detail->cancelConfirmation();
  // Cancelling drops the chosen style too, so a later confirmation cannot pick it up.
  EXPECT_FALSE(detail->pendingResummarizeStyle());
  detail->resummarize(SummaryStyle::success);
  detail->confirm();
  ASSERT_EQ(environment.summaries.size(), 1u);
  // The style chosen with the request is kept until the confirmation and passed on with it.
  EXPECT_EQ(environment.summaries[0].second, SummaryStyle::success);
  EXPECT_FALSE(detail->pendingResummarizeStyle());
}

TEST_F(DetailHeaderActions, ADeletionClearsTheSelectionOnlyWhenItShowsThisRecording) {
  const std::string id = addRecording(kN, "定例");
  const std::string other = addRecording(2, "別");
  showDetail(id);
  // The selection moves on while the screen still shows the first recording, so the two differ
  // when the deletion is confirmed.
  appState.setSelection(AppState::Selection::recording(other));
  detail->requestDelete();
  detail->confirm();
  EXPECT_EQ(appState.selection(), AppState::Selection::recording(other));
  EXPECT_FALSE(store->index().recording(id));

  appState.setSelection(AppState::Selection::recording(other));
  detail->show(other);
  detail->requestDelete();
  detail->confirm();
  // This time the deleted recording is the selected one, and the selection must not point to a row
  // that is gone.
  EXPECT_FALSE(appState.selection());
}

class DetailPlayback : public testing::DetailTest {};

TEST_F(DetailPlayback, NeedsRepairAndDeletedAudioLoadNothing) {
  // The track exists and is four seconds long; the status alone keeps it from being loaded.
  const std::string broken = addRecording(kN, "壊れた", 4);
  store->index().recording(broken)->setStatus(RecordingStatus::needsRepair);
  showDetail(broken);
  EXPECT_FALSE(playback->loadedID());
  EXPECT_FALSE(detail->isLoadingPeaks());
  EXPECT_TRUE(detail->combinedPeaks().empty());
  EXPECT_EQ(detail->header().noticeKind(), "broken");

  const std::string deleted = addRecording(2, "削除済み", 4, std::nullopt, [](RecordingMeta& meta) {
    // The mark in meta.json decides, even though the test leaves a track on disk.
    meta.audioDeletedAt = platform::Date::fromUnixSeconds(1);
    // A stored mute span must not be drawn when there is no audio to show it on.
    meta.muteSpans = std::vector<MuteSpan>{{MuteSpan::Channel::mic, MuteKind::manual, 0, 1}};
  });
  detail->show(deleted);
  EXPECT_FALSE(playback->loadedID());
  EXPECT_TRUE(detail->muteSpans().empty());
  EXPECT_EQ(detail->header().noticeKind(), "audioDeleted");
  EXPECT_FALSE(detail->header().showsWaveform());
}

TEST_F(DetailPlayback, PeaksOfBothTracksAtTheirDelays) {
  const std::string id = addRecording(kN, "定例", 4, 3, [](RecordingMeta& meta) {
    meta.speakerOffsetSeconds = 2.5;
    meta.muteSpans = std::vector<MuteSpan>{{MuteSpan::Channel::speaker, MuteKind::meet, 0, 1}};
  });
  showDetail(id);
  // Checked before settle(), while the peaks are still being computed and placeholder bars fill
  // the waveform.
  EXPECT_TRUE(detail->isLoadingPeaks());
  EXPECT_EQ(detail->waveformBars(600, 64).size(), 60) << "placeholder while loading";
  settle();
  EXPECT_EQ(detail->combinedPeaks().size(), 600u);
  ASSERT_EQ(lastRequests.size(), 2u);
  // The microphone comes first and the speaker track second, placed at its delay.
  EXPECT_DOUBLE_EQ(lastRequests[1].start, 2.5);
  EXPECT_EQ(lastRequests[1].cacheURL.filename(), "speaker.peaks.json");
  // The speaker track starts at 2.5 and lasts 3 seconds, so it ends at 5.5, after the 4 seconds of
  // the microphone.
  EXPECT_DOUBLE_EQ(playback->duration(), 5.5);
  const auto bands = detail->muteBands();
  ASSERT_EQ(bands.size(), 1u);
  // Mute spans are stored relative to their track: second 0 of the speaker track lies at 2.5 on
  // the recording's time line.
  EXPECT_DOUBLE_EQ(bands[0].start, 2.5);

  const std::string micOnly = addRecording(2, "マイクのみ", 4, std::nullopt,
                                           [](RecordingMeta& meta) { meta.speakerOffsetSeconds = 2.5; });
  detail->show(micOnly);
  settle();
  EXPECT_EQ(lastRequests.size(), 1u);
  // The stored offset has no effect without a speaker track, so the length is that of the
  // microphone alone.
  EXPECT_DOUBLE_EQ(playback->duration(), 4);
  EXPECT_EQ(detail->menu().exportTracks, std::vector<AudioExporter::Track>{AudioExporter::Track::mic});
}

// Fractions below 0 and above 1 end at the edges of the 30 seconds; 0.5 gives 15.
TEST_F(DetailPlayback, SeeksAreClampedToTheRecording) {
  const std::string id = addRecording(kN, "定例", 30);
  showDetail(id);
  detail->seekToFraction(-0.5);
  EXPECT_DOUBLE_EQ(playback->currentTime(), 0);
  detail->seekToFraction(1.5);
  EXPECT_DOUBLE_EQ(playback->currentTime(), 30);
  detail->seekToFraction(0.5);
  EXPECT_DOUBLE_EQ(playback->currentTime(), 15);
}

TEST_F(DetailPlayback, TrimEntrySelectsTheWholeRecording) {
  const std::string id = addRecording(kN, "定例", 90);
  showDetail(id);
  playback->seek(40);
  detail->enterTrimMode();
  EXPECT_EQ(detail->player().trimRangeText(), "0:00 – 1:30");
  EXPECT_TRUE(detail->trimConfirmEnabled());
  // Entering trim mode moves the position from 40 back to the start of the selection.
  EXPECT_DOUBLE_EQ(playback->currentTime(), 0);
  EXPECT_FALSE(detail->menu().trimEnabled);

  detail->trimDragChanged(10, 10, 900);  // starts at the start handle
  // The arguments are where the drag began, where it is now, and the width: 450 of 900 is half of
  // 90 seconds, so 45.
  detail->trimDragChanged(10, 450, 900);
  EXPECT_DOUBLE_EQ(detail->trimRange().start, 45);
  detail->trimDragChanged(10, 900, 900);  // past the end handle: the start handle keeps moving
  // The pointer is at 90, but the selection keeps at least half a second: 90 - 0.5 = 89.5.
  EXPECT_DOUBLE_EQ(detail->trimRange().start, 89.5);
  // Releases the handle. A drag keeps the handle it started with, so without this the next one
  // would go on moving the start.
  detail->trimDragEnded();
  detail->setTrimRange({10, 80});
  // 810 of 900 is second 81, close to the end handle at 80, so that handle is taken.
  detail->trimDragChanged(810, 810, 900);  // a new drag near the end handle
  // 700 of 900 is second 70; the start at 10 stays where it is.
  detail->trimDragChanged(810, 700, 900);
  EXPECT_EQ(detail->trimRange(), (DetailRules::TrimRange{10, 70}));
  detail->trimDragEnded();

  detail->setTrimRange({10, 20});
  detail->requestTrimConfirmation();
  EXPECT_TRUE(detail->showTrimConfirm());
  detail->confirmTrim();
  ASSERT_EQ(environment.trims.size(), 1u);
  EXPECT_DOUBLE_EQ(environment.trims[0].start, 10);
  EXPECT_DOUBLE_EQ(environment.trims[0].end, 20);
  // Confirming sends the range and leaves trim mode in one step.
  EXPECT_FALSE(detail->inTrimMode());
}

TEST_F(DetailPlayback, ARecordingShorterThanHalfASecondCannotBeTrimmed) {
  const std::string id = addRecording(kN, "短い", 0.3);
  showDetail(id);
  ASSERT_NEAR(playback->duration(), 0.3, 0.01);
  detail->enterTrimMode();
  ASSERT_TRUE(detail->inTrimMode());
  // Keeping half a second before the end would put the start at 0.3 - 0.5 = -0.2, so the range has
  // to be held inside the recording as well.
  detail->trimDragChanged(0, 0, 300);
  EXPECT_GE(detail->trimRange().start, 0);
  EXPECT_LE(detail->trimRange().end, playback->duration());
  EXPECT_FALSE(detail->trimConfirmEnabled());
  // confirmTrim() checks the length itself and does not rely on the button being disabled.
  detail->confirmTrim();
  EXPECT_TRUE(environment.trims.empty());
}

class DetailSpeakerEdits : public testing::DetailTest {};

TEST_F(DetailSpeakerEdits, RenameMergeAndReassignGoToTheRecorder) {
  const std::string id = addRecording(kN, "定例");
  showDetail(id);
  detail->openSpeakerRename("A", "話者1");
  EXPECT_EQ(detail->renameText(), "話者1");
  // The screen trims a speaker name before sending it, unlike a recording's title, which is passed
  // on as typed.
  detail->setRenameText("  佐藤\n");
  detail->commitSpeakerRename();
  detail->openSpeakerRename("A", "話者1");
  detail->setRenameText(" \n");
  // Nothing but white space: the rename is closed, but no edit is sent.
  detail->commitSpeakerRename();
  EXPECT_FALSE(detail->renameTarget());
  detail->reassignRow(1.5, 3, "B");
  // Only opens the confirmation; the edit is sent by confirm(), which is why the merge comes last
  // in the list.
  detail->requestMerge("A", "B", "鈴木");
  EXPECT_EQ(detail->confirmationMessage(),
            "「鈴木」に統合します。統合した話者は元に戻せません。発言はすべて残る側の話者に付け替えられます。");
  detail->confirm();
  EXPECT_FALSE(detail->pendingSpeakerMerge());

  // Rename, reassignment and merge, in that order; the blank rename is not among them.
  ASSERT_EQ(environment.edits.size(), 3u);
  // std::get throws if the edit holds another kind of change, so this line checks the kind too.
  const auto& rename = std::get<SpeakerEdit::Rename>(environment.edits[0].second.change);
  EXPECT_EQ(rename.ref, "A");
  EXPECT_EQ(rename.newName, "佐藤");
  const auto& reassign = std::get<SpeakerEdit::Reassign>(environment.edits[1].second.change);
  EXPECT_DOUBLE_EQ(reassign.segmentStart, 1.5);
  EXPECT_EQ(reassign.toRef, "B");
  const auto& merge = std::get<SpeakerEdit::Merge>(environment.edits[2].second.change);
  EXPECT_EQ(merge.fromRef, "A");
  EXPECT_EQ(merge.intoRef, "B");
}

class DetailTranscriptCopy : public testing::DetailTest {};

TEST_F(DetailTranscriptCopy, CopiesUseThePlayersMicrophoneDelayAndResetAfterTheFirstCopy) {
  const std::string id = addRecording(kN, "定例", 20, 20, [](RecordingMeta& meta) { meta.speakerOffsetSeconds = -2; });
  writeTranscript(id, {seg(10, 12, Channel::mic, "こんにちは"), seg(13, 15, Channel::speaker, "どうも")});
  showDetail(id);
  // An offset of -2 means that the speaker track began two seconds before the microphone, so the
  // microphone is the one that is delayed.
  ASSERT_DOUBLE_EQ(playback->timeline().micDelay, 2);
  detail->copyTranscriptPlain();
  ASSERT_EQ(environment.copies.size(), 1u);
  EXPECT_FALSE(environment.copies[0].html);
  // Both segments move by the 2 seconds, the speaker's too: 10 becomes 0:12 and 13 becomes 0:15.
  // The length is the row's 20 seconds.
  EXPECT_EQ(environment.copies[0].plain,
            "定例 文字起こし\n2025/06/01 18:00 ・ 長さ 0:20\n\n[0:12] 自分: こんにちは\n[0:15] 相手: どうも");
  EXPECT_TRUE(detail->transcriptCopied());
  clock.advanceSeconds(1.0);
  // A second copy within the 1.2 seconds does not extend them: 1.0 + 0.2 after the first one the
  // mark is gone.
  detail->copyTranscriptPlain();
  clock.advanceSeconds(0.2);
  platform::testing::pumpPostedEvents(clock);
  EXPECT_FALSE(detail->transcriptCopied()) << "reset 1.2 s after the first copy";

  detail->copyTranscriptMarkdown();
  EXPECT_NE(environment.copies.back().plain.find("[0:12] 自分: こんにちは"), std::string::npos);
  // The Markdown copy has a mark of its own, separate from the plain one that has just been reset.
  EXPECT_TRUE(detail->transcriptAICopied());

  // Takes the segment's own start and adds the microphone delay, so the player lands on 12.
  detail->seekToRow(10);
  EXPECT_DOUBLE_EQ(playback->currentTime(), 12);
  EXPECT_EQ(detail->currentTranscriptRowID(), "idx:0");
}

TEST_F(DetailTranscriptCopy, PlaceholderAndNoCopyWithoutSegments) {
  const std::string id = addRecording(kN, "定例");
  // A transcript without segments is treated like a missing one: same placeholder, nothing to
  // copy.
  writeTranscript(id, {});
  showDetail(id);
  EXPECT_EQ(detail->transcriptPlaceholder(), "文字起こしなし");
  holds.set(HoldKind::transcribing, {id});
  EXPECT_EQ(detail->transcriptPlaceholder(), "文字起こし処理中…");
  detail->copyTranscriptPlain();
  EXPECT_TRUE(environment.copies.empty());
  // No mark either, as it would claim a copy that did not take place.
  EXPECT_FALSE(detail->transcriptCopied());
}

// A recording whose transcription failed (an import, say) says so under "文字起こしなし", and one
// whose run the app's end cut off says that it will be made, except while it is transcribed.
TEST_F(DetailTranscriptCopy, AFailedOrCutOffTranscriptionSaysSoUnderThePlaceholder) {
  const std::string cutOff = "文字起こしは中断されました。保存された音声からあらためて文字起こしします";
  const std::pair<const char*, std::string> cases[] = {
      {"failed", "文字起こしに失敗しました（再文字起こしでやり直せます）"},
      {"pending", cutOff},
      {"importPending", cutOff},
      {"retranscriptionPending", cutOff},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& [outcome, note] = cases[i];
    SCOPED_TRACE(outcome);
    // The outcome is captured from a structured binding, which needs C++20.
    const std::string id = addRecording(kN + int(i), "取り込み", 4, std::nullopt,
                                        [outcome](RecordingMeta& meta) { meta.transcriptionOutcome = outcome; });
    // The previous round ended with its own recording on hold; this starts each case without one.
    holds.set(HoldKind::transcribing, {});
    showDetail(id);
    EXPECT_EQ(detail->transcriptPlaceholder(), "文字起こしなし");
    EXPECT_EQ(detail->transcriptPlaceholderNote(), note);
    // While the transcription runs, the note about the earlier outcome would be misleading, so it
    // is empty.
    holds.set(HoldKind::transcribing, {id});
    EXPECT_EQ(detail->transcriptPlaceholderNote(), "");
  }
}

class DetailSummarySection : public testing::DetailTest {};

TEST_F(DetailSummarySection, GenerateFailureAndCopy) {
  const std::string id = addRecording(kN, "定例", 4, std::nullopt, [](RecordingMeta& meta) {
    meta.summaryOutcome = "failed";
    meta.attendeeNames = std::vector<std::string>{"佐藤"};
  });
  writeTranscript(id, {seg(0, 1, Channel::mic, "一")});
  showDetail(id);
  // The stored outcome is shown as a failure because there is no summary to show in its place.
  EXPECT_EQ(detail->summary().state(), "failure");
  EXPECT_EQ(detail->summary().failureText(), "要約に失敗しました。時間を置いて再試行してください。");
  detail->resummarize(std::nullopt);  // no stored summary: at once
  ASSERT_EQ(environment.summaries.size(), 1u);
  // No style was chosen, and that is passed on as it is; the screen does not fill in a default.
  EXPECT_FALSE(environment.summaries[0].second);
  EXPECT_EQ(detail->summary().generateTitle(), "要約を生成（汎用）");

  writeSummary(id, "**決定**");
  detail->loadArtifacts();
  // The outcome in meta.json still says "failed", but an existing summary takes precedence over
  // it.
  EXPECT_EQ(detail->summary().state(), "body");
  detail->copySummary();
  ASSERT_EQ(environment.copies.size(), 1u);
  EXPECT_TRUE(environment.copies[0].html);
  // The attendee is in meta.json and not in the summary's text, so the copy must add it.
  EXPECT_NE(environment.copies[0].plain.find("佐藤"), std::string::npos);
  EXPECT_TRUE(detail->summaryCopied());
}

class DetailNotesSection : public testing::DetailTest {};

TEST_F(DetailNotesSection, EveryChangeIsWrittenToMetaJson) {
  const std::string id = addRecording(kN, "定例");
  showDetail(id);
  detail->setMeetingNotes("決定事項 ");
  // The trailing space is kept: notes are stored as typed, on each change and without a separate
  // save.
  EXPECT_EQ(readRecordingMeta(id)->meetingNotes, "決定事項 ");
  detail->setMeetingNotes("");
  // Emptied notes remove the field instead of storing an empty text.
  EXPECT_FALSE(readRecordingMeta(id)->meetingNotes);
  detail->setContextTerms({"ABC", "佐藤商事"});
  detail->setContextNotes("事前メール");
  EXPECT_EQ(readRecordingMeta(id)->contextTerms, (std::vector<std::string>{"ABC", "佐藤商事"}));
  EXPECT_EQ(readRecordingMeta(id)->contextNotes, "事前メール");

  std::filesystem::remove(recordingFileURL(id, recording_files::kMeta));
  // With meta.json gone the text can still be edited on screen, but writing must not bring the
  // file back.
  detail->setMeetingNotes("まだ打てる");
  EXPECT_EQ(detail->meetingNotes(), "まだ打てる");
  EXPECT_FALSE(std::filesystem::exists(recordingFileURL(id, recording_files::kMeta)));
}

TEST_F(DetailNotesSection, PromotionMovesEveryCopyOfTheTermToTheGlossary) {
  const std::string id = addRecording(kN, "定例", 4, std::nullopt, [](RecordingMeta& meta) {
    meta.contextTerms = std::vector<std::string>{"Ostrel", "ABC", "Ostrel"};
  });
  showDetail(id);
  // The index names one entry, but all entries with the same text are moved: both copies leave the
  // list and the glossary gets one.
  detail->promoteTerm(0);
  EXPECT_EQ(detail->artifacts().contextTerms, std::vector<std::string>{"ABC"});
  EXPECT_EQ(glossary->termTexts(), std::vector<std::string>{"Ostrel"});
  EXPECT_EQ(readRecordingMeta(id)->contextTerms, std::vector<std::string>{"ABC"});
}

TEST_F(DetailNotesSection, ExtractionAddsOnlyNewTerms) {
  const std::string id = addRecording(kN, "定例", 4, std::nullopt, [](RecordingMeta& meta) {
    meta.contextTerms = std::vector<std::string>{"ABC"};
    meta.contextNotes = "佐藤商事の ABC 案件";
  });
  glossary->add("Ostrel");
  showDetail(id);
  // Traced in order: the first entry is added without its spaces, "ABC" is already in the list,
  // the next is in the glossary, the empty one is dropped, the fifth repeats the first, and the
  // last is new. That makes 2.
  environment.extractResult = std::vector<std::string>{" 佐藤商事 ", "ABC", "Ostrel", "", "佐藤商事", "案件X"};
  detail->extractTerms();
  // The result arrives through posted events, so it is not there when extractTerms() returns.
  platform::testing::pumpPostedEvents(clock);
  EXPECT_EQ(detail->artifacts().contextTerms, (std::vector<std::string>{"ABC", "佐藤商事", "案件X"}));
  EXPECT_EQ(detail->notes().extractNotice(), "2 件を追加しました。");

  environment.extractResult = platform::fail(std::string("429"));
  detail->extractTerms();
  platform::testing::pumpPostedEvents(clock);
  EXPECT_EQ(detail->notes().extractMessage(), "AI 抽出に失敗しました。時間を置いて再試行してください。");
  // A failed extraction leaves the terms of the earlier one in place.
  EXPECT_EQ(detail->artifacts().contextTerms.size(), 3u);
  // The running mark is cleared after a failure too; otherwise the screen would look busy for
  // good.
  EXPECT_FALSE(detail->isExtracting());
}

}  // namespace
}  // namespace ostrel
