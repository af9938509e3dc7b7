/*
 * Exercises the plain functions that turn settings state into the titles, badges, buttons and
 * status lines of the settings cards, with no window and no event loop. Each test builds its own
 * stores, manifests and statuses, calls a function and compares what comes back, so the tests
 * share no state and run in any order. Texts are mostly compared literally, so rewording a card
 * means changing the expectation here as well. Several comparisons take a whole row or control
 * struct at once, which also catches a field that should have stayed empty.
 */
#include <gtest/gtest.h>

#include "platform/settings/defaults_store.h"
#include "platform/text/byte_count_format.h"
#include "ui/settings/settings_cards.h"
#include "ui/settings/settings_catalog.h"

namespace ostrel {
namespace {

using namespace SettingsCards;
using Tone = StatusBadge::Tone;

// Fixes the size at regular, so expectations below name only text and tone. Progress is passed as
// true in a single place, the badge of a system audio test that is still running.
StatusBadge regular(const char* text, Tone tone, bool progress = false) {
  return StatusBadge{text, tone, StatusBadge::Size::regular, progress};
}

// Walks the groups in their array order and each group's cards in theirs, collecting titles, then
// compares the result with the flat card list position by position. A card left out or listed
// twice changes the total; a card out of place shows up in the title comparison.
TEST(SettingsCatalog, GroupsHoldTheirCardsInPageOrder) {
  std::vector<std::string> seen;
  std::size_t total = 0;
  for (SettingsGroup g : kSettingsGroups) {
    EXPECT_EQ(settingsGroupFromRaw(rawValue(g)), g);
    for (SettingsCard c : cards(g)) {
      // The two lookups have to agree: a card that cards() lists under a group must name that same
      // group when asked through group().
      EXPECT_EQ(group(c), g);
      seen.push_back(std::string(title(c)));
      ++total;
    }
  }
  // Sections concatenated give the card order itself.
  ASSERT_EQ(total, kSettingsCards.size());
  // Relies on the size check before it being an ASSERT: with fewer cards collected than listed,
  // seen[i] would read past the end of the vector.
  for (std::size_t i = 0; i < kSettingsCards.size(); ++i) EXPECT_EQ(seen[i], title(kSettingsCards[i]));
  EXPECT_EQ(cards(SettingsGroup::account).size(), 3u);
  EXPECT_EQ(cards(SettingsGroup::recording).size(), 6u);
  EXPECT_EQ(cards(SettingsGroup::permissions), std::vector<SettingsCard>{SettingsCard::permissions});
  EXPECT_EQ(cards(SettingsGroup::display).size(), 4u);
  EXPECT_EQ(cards(SettingsGroup::app).back(), SettingsCard::setup);
  // Raw group names are matched with their case, so a capitalised name gives no group instead of
  // the account group.
  EXPECT_EQ(settingsGroupFromRaw("Account"), std::nullopt);
  EXPECT_EQ(title(SettingsGroup::app), "アプリ");
}

TEST(SettingsCatalog, UnwrittenKeysReadTheirDeclaredDefaults) {
  platform::DefaultsStore empty;  // nothing registered, nothing written
  // A key added to the catalogue has to raise this count; the loop below then covers its default
  // without further change.
  ASSERT_EQ(settingsKeys().size(), 14u);
  for (const auto& k : settingsKeys()) {
    SCOPED_TRACE(std::string(k.key));
    // The type of the declared default picks the reader. A default that is not a boolean is read
    // as a string here, so a number would need a branch of its own.
    if (k.defaultValue.is_boolean())
      EXPECT_TRUE(settingsBool(empty, k.key));
    else
      EXPECT_EQ(settingsString(empty, k.key), k.defaultValue.get<std::string>());
  }
  EXPECT_EQ(settingsString(empty, SettingsKeys::summaryStyle), "general");
  EXPECT_EQ(settingsString(empty, SettingsKeys::echoCancellationMode), "auto");

  // Writing one key must leave its neighbours alone: detectBrowsers reads the stored false while
  // detectMeetingApps, never written, still gives its default of true.
  platform::DefaultsStore written;
  written.setBool(SettingsKeys::detectBrowsers, false);
  written.setString(SettingsKeys::echoCancellationMode, "loud");
  EXPECT_FALSE(settingsBool(written, SettingsKeys::detectBrowsers));
  EXPECT_TRUE(settingsBool(written, SettingsKeys::detectMeetingApps));
  // An unknown mode is read back as it was stored. It is rejected only by echoModeIndex, which
  // finds no item for "loud", while "off" is the third item, index 2.
  EXPECT_EQ(settingsString(written, SettingsKeys::echoCancellationMode), "loud");
  EXPECT_EQ(echoModeIndex("loud"), std::nullopt);
  EXPECT_EQ(echoModeIndex("off"), 2);
}

// Pins how scroll positions become a selected group. Among the sections whose top has reached the
// threshold the last one in page order wins, and being at the end of the page overrides the
// positions altogether.
TEST(SettingsScroll, SelectionFollowsTheSectionTopsAndThePageEnd) {
  using G = SettingsGroup;
  struct Case {
    // Tops may cover just some of the groups, or none: the first case passes an empty map and
    // still expects the account group.
    std::map<G, double> tops;
    bool bottom;
    G expected;
  };
  // The threshold is 32 and inclusive. With permissions at exactly 32 it is selected, since
  // display at 200 has not arrived; at 32.5 it has not arrived either, and recording at -200 stays
  // selected.
  const std::vector<Case> cases = {
      {{}, false, G::account},
      {{{G::account, 8}, {G::recording, 400}}, false, G::account},
      {{{G::account, -600}, {G::recording, -200}, {G::permissions, 32}, {G::display, 200}}, false, G::permissions},
      {{{G::account, -600}, {G::recording, -200}, {G::permissions, 32.5}}, false, G::recording},
      // Every section still below the threshold: the first group.
      {{{G::account, 40}, {G::recording, 500}}, false, G::account},
      // The end of the page selects the last group even far from the threshold.
      {{{G::display, -100}, {G::app, 300}}, true, G::app},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(SettingsScroll::selectedGroup(cases[i].tops, cases[i].bottom), cases[i].expected);
  }
  // The end of the page has a small tolerance: 596 + 400 = 996 is 4 short of 1000 and counts as
  // the bottom, while 595 + 400 = 995 is 5 short and does not.
  EXPECT_TRUE(SettingsScroll::isAtBottom(596, 400, 1000));
  EXPECT_FALSE(SettingsScroll::isAtBottom(595, 400, 1000));
}

// Covers what depends on the account: the account row and the automatic summary switch, then the
// summary previews and the backfill block beside them.
TEST(AccountAndSummaryCards, FollowTheSignInState) {
  auto signedIn = accountCard(SignIn::signedIn, "a@ostrel.jp");
  EXPECT_EQ(signedIn.rowText, "a@ostrel.jp");
  EXPECT_EQ(signedIn.badge, regular("サインイン済み", Tone::active));
  // Restored at launch before the profile arrives: the badge alone tells it.
  auto provisional = accountCard(SignIn::signedIn, "");
  // With no address to show, the row falls back to the signed-in text, so it is not left blank;
  // the badge is the same as with an address.
  EXPECT_EQ(provisional.rowText, "サインイン済み");
  EXPECT_EQ(provisional.badge, signedIn.badge);
  EXPECT_EQ(accountCard(SignIn::signingIn, "").badge, std::nullopt);
  EXPECT_EQ(accountCard(SignIn::signedOut, "").layout, SignIn::signedOut);
  EXPECT_TRUE(autoSummarySwitchEnabled(SignIn::signedIn));
  // A sign-in under way does not count as signed in, so the switch stays off limits until it has
  // completed.
  EXPECT_FALSE(autoSummarySwitchEnabled(SignIn::signingIn));
  EXPECT_FALSE(autoSummarySwitchEnabled(SignIn::signedOut));

  EXPECT_EQ(summaryPreview("minutes"),
            (std::vector<std::string>{"## 概要", "## 議題と議論", "## 決定事項", "## ネクストアクション"}));
  EXPECT_EQ(summaryPreview("followup").front(), "## （お客様の会社名）様");
  EXPECT_EQ(summaryPreview("success").size(), 6u);
  // The general style previews as one constant entry, unlike the other styles, which give a list
  // of headings or lines.
  EXPECT_EQ(summaryPreview("general"), std::vector<std::string>{kGeneralPreview});
  // A hand-edited value selects no item and previews general.
  EXPECT_EQ(summaryStyleIndex("weekly"), std::nullopt);
  EXPECT_EQ(summaryPreview("weekly"), summaryPreview("general"));
  EXPECT_EQ(summaryStyleIndex("followup"), 3);

  // Without a status text there is no block at all, even when the work could be resumed, so the
  // resume button does not appear alone.
  EXPECT_EQ(backfillBlock(std::nullopt, true), std::nullopt);
  EXPECT_EQ(backfillBlock("12 件中 3 件", false), (BackfillBlock{"12 件中 3 件", false}));
  EXPECT_EQ(backfillBlock("12 件中 3 件", true)->resumeButton, true);
}

// Maps each permission state to its badge and, for notifications, to the button and warning that
// go with it. Granted is active, refused is a warning, and not yet asked is neutral.
TEST(PermissionsCard, BadgesForEachState) {
  EXPECT_EQ(micBadge(MicAuthorization::authorized), regular("許可済み", Tone::active));
  EXPECT_EQ(micBadge(MicAuthorization::denied), regular("未許可", Tone::warning));
  EXPECT_EQ(micBadge(MicAuthorization::restricted), regular("未許可", Tone::warning));
  EXPECT_EQ(micBadge(micAuthorizationFromRaw(0)), regular("未確認", Tone::neutral));
  // An unknown raw number, 7 here, is treated like 0, not yet asked, so it shows as neither
  // granted nor refused.
  EXPECT_EQ(micBadge(micAuthorizationFromRaw(7)), regular("未確認", Tone::neutral));

  EXPECT_EQ(screenRecordingBadge(true, false), regular("許可済み", Tone::active));
  EXPECT_EQ(screenRecordingBadge(true, true), regular("要再起動", Tone::warning));
  // The second flag matters only once the permission is granted, where it asks for a restart.
  // Without the grant the badge stays at not allowed, as a restart alone would not help.
  EXPECT_EQ(screenRecordingBadge(false, true), regular("未許可", Tone::warning));

  // A running test hides the previous result.
  EXPECT_EQ(systemAudioTestBadge(true, SystemAudioTestResult::ok), regular("確認中…", Tone::neutral, true));
  EXPECT_EQ(systemAudioTestBadge(false, SystemAudioTestResult::ok), regular("システム音声OK", Tone::active));
  EXPECT_EQ(systemAudioTestBadge(false, SystemAudioTestResult::failed), regular("システム音声取得不可", Tone::warning));
  // A test that has not been run leaves no badge, which keeps it apart from one that failed.
  EXPECT_EQ(systemAudioTestBadge(false, SystemAudioTestResult::none), std::nullopt);

  using N = NotificationStatus;
  // The three granted kinds must look alike and offer neither a button nor a warning; a kind
  // missed in one of the functions fails inside this loop.
  for (N granted : {N::authorized, N::provisional, N::ephemeral}) {
    EXPECT_EQ(notificationBadge(granted), regular("許可済み", Tone::active));
    EXPECT_EQ(notificationAction(granted), NotificationAction::none);
    EXPECT_EQ(notificationWarning(granted), std::nullopt);
  }
  EXPECT_EQ(notificationBadge(N::denied), regular("未許可", Tone::warning));
  EXPECT_EQ(notificationAction(N::denied), NotificationAction::openSettings);
  EXPECT_EQ(notificationBadge(N::notDetermined), regular("未確認", Tone::neutral));
  EXPECT_EQ(notificationAction(N::notDetermined), NotificationAction::request);
  // The two warnings differ as the buttons do: an unasked permission can still be requested, while
  // a refused one has to be changed in the desktop's settings, which the next line looks for in
  // the text.
  EXPECT_NE(notificationWarning(N::notDetermined), notificationWarning(N::denied));
  EXPECT_TRUE(notificationWarning(N::denied)->find("デスクトップの通知設定") != std::string::npos);
}

TEST(PermissionsCard, TestsAreDisabledWhileRecordingAndTheFixButtonsStay) {
  EXPECT_EQ(micControls(MicAuthorization::notDetermined, false, false), (MicControls{true, "テスト", true}));
  // The second argument marks a test in progress, which turns the button into a stop button. The
  // third marks a recording, which in the next call disables the button but leaves it in place.
  EXPECT_EQ(micControls(MicAuthorization::authorized, true, false), (MicControls{true, "テストを停止", true}));
  EXPECT_EQ(micControls(MicAuthorization::authorized, false, true), (MicControls{true, "テスト", false}));
  // Denied: only the settings button.
  EXPECT_FALSE(micControls(MicAuthorization::denied, false, false).testButton);

  // Both repair buttons remain enabled although the third flag is set, the same flag that disables
  // the plain test button further down. Someone who is recording without system audio can
  // therefore still open the guide or the settings.
  EXPECT_EQ(systemAudioControl(false, false, true, false),
            (SystemAudioControl{SystemAudioAction::fixGuide, "許可の手順を見る", true}));
  EXPECT_EQ(systemAudioControl(true, true, true, false),
            (SystemAudioControl{SystemAudioAction::openSettings, "システム設定を開く", true}));
  EXPECT_EQ(systemAudioControl(true, false, false, false), (SystemAudioControl{SystemAudioAction::test, "テスト", true}));
  EXPECT_FALSE(systemAudioControl(true, false, true, false).enabled);
  EXPECT_FALSE(systemAudioControl(true, false, false, true).enabled);

  EXPECT_EQ(liveCaptureText(std::nullopt), "取得していません");
  EXPECT_EQ(liveCaptureText("PulseAudio monitor"), "PulseAudio monitor ・ 取得中");
}

// The time zone is a parameter, so the expected times do not depend on the machine that runs the
// test.
TEST(PermissionsCard, UploadLineInTheLocalTime) {
  const QTimeZone tokyo("Asia/Tokyo");
  // 2026-01-05 00:05:30 UTC is 09:05 in Tokyo.
  const auto success = platform::Date::fromUnixSeconds(1767571530);
  EXPECT_EQ(activityUploadLine(std::nullopt, std::nullopt, tokyo), (UploadLine{"活動ログ送信: 未送信", false}));
  // Seconds are dropped, not rounded: 00:05:30 UTC becomes 09:05 in Tokyo and not 09:06.
  EXPECT_EQ(activityUploadLine(success, std::nullopt, tokyo), (UploadLine{"活動ログ送信: 最終成功 09:05", false}));
  EXPECT_EQ(activityUploadLine(success, std::nullopt, QTimeZone::utc()).text, "活動ログ送信: 最終成功 00:05");
  // A failure is added to the line next to the last success, or its absence, and sets the flag;
  // the first part of the line stays as it was.
  EXPECT_EQ(activityUploadLine(std::nullopt, "HTTP 503", tokyo),
            (UploadLine{"活動ログ送信: 未送信 / 直近の失敗: HTTP 503", true}));
}

// The speaker labels' job status as the card reads it.
SpeechJobStatus labelStatus(SpeechJobStatus::Kind kind, std::string why = {}, bool failed = false) {
  // Byte counts keep their defaults here; the test of a running install fills them in on the
  // returned value.
  SpeechJobStatus status;
  status.kind = kind;
  status.why = std::move(why);
  status.failed = failed;
  return status;
}

// Runs the speaker-label row through its states: not installed with and without a source,
// installing, installed, failed and unusable. The table varies only the source and the folder, so
// differences between its rows come from these two.
TEST(DiarizationCard, ControlAndStatusLinePerStatusAndADownloadOnlyWhereThereIsASource) {
  using K = SpeechJobStatus::Kind;
  using S = ModelManifest::Source;
  ModelManifest manifest;
  manifest.source = S::runtime;
  manifest.file = "/h/.config/OstrelRecorder/models/speaker-diarization.json";
  manifest.host = "models.example.org";
  // Sizes are shown in decimal units: 21'300'000 bytes reads as 21.3 MB in the sentence expected
  // below.
  manifest.bytes = 21'300'000;
  manifest.setName = "pyannote speaker-diarization community-1";
  manifest.licence = "CC-BY-4.0";
  manifest.repository = "pyannote/speaker-diarization-community-1";
  const std::string download = "初回のみ約21.3 MBのモデルをダウンロードします（models.example.org・リビジョン固定・SHA-256 検証あり）。";
  // A manifest in use, or a folder chosen, is a source; without one the card says what is
  // needed and offers no download that could only fail.
  struct Case {
    S source;
    // A chosen folder counts even where the manifest has no source: the third case expects the
    // folder button and its own sentence, while the fourth, without a folder, offers nothing.
    std::filesystem::path folder;
    ModelControl control;
    std::string button;
    std::string line;
  } cases[] = {{S::runtime, {}, ModelControl::download, "モデルをダウンロード", download},
               {S::configured, {}, ModelControl::download, "モデルをダウンロード", download},
               {S::none, "/h/converted", ModelControl::download, "フォルダから入れる",
                "選んだフォルダの変換済みモデルを入れます（リンクは使いません）。"},
               {S::none, {}, ModelControl::none, "", diarizationRequirement(manifest)},
               {S::refused, {}, ModelControl::none, "", diarizationRequirement(manifest)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.source));
    // A fresh copy for each case keeps one case's source and folder from leaking into the next.
    ModelManifest source = manifest;
    source.source = c.source;
    source.folder = c.folder;
    auto notDownloaded = diarizationRow(labelStatus(K::notInstalled), source);
    EXPECT_EQ(notDownloaded.control, c.control);
    EXPECT_EQ(notDownloaded.buttonTitle, c.button);
    EXPECT_EQ(notDownloaded.statusLine, c.line);
    EXPECT_FALSE(notDownloaded.statusLineRed);
    // A reason still to come (no source yet) is no failure.
    EXPECT_EQ(diarizationRow(labelStatus(K::notInstalled, "話者分離モデルの入手元がありません"), source), notDownloaded);
    // A failed attempt turns the button into a retry only where there is something to fetch from.
    // With the source none or refused and no folder chosen the control stays none.
    EXPECT_EQ(diarizationRow(labelStatus(K::notInstalled, "接続できません", true), source).control,
              c.control == ModelControl::none ? ModelControl::none : ModelControl::redownload);
  }
  const std::string needed = diarizationRequirement(manifest);
  // Looks for pieces and not the whole text, so the wording between them may change while the set
  // with its licence, the consent, the script and the folder button must still be named.
  for (const char* part : {"pyannote speaker-diarization community-1（pyannote/speaker-diarization-community-1・CC-BY-4.0）",
                           "利用条件への同意とトークン", "convert_pyannote.py", "「フォルダから入れる…」"}) {
    EXPECT_NE(needed.find(part), std::string::npos) << part;
  }

  SpeechJobStatus installing = labelStatus(K::installing);
  // 379 of 1000 bytes is 0.379 and shows as 37%. During an install the progress replaces both the
  // button title and the status line.
  installing.bytesDone = 379;
  installing.bytesTotal = 1000;
  auto downloading = diarizationRow(installing, manifest);
  EXPECT_EQ(downloading.control, ModelControl::progress);
  EXPECT_EQ(downloading.percentText, "37%");
  EXPECT_EQ(downloading.buttonTitle, "");
  EXPECT_EQ(downloading.statusLine, std::nullopt);

  auto ready = diarizationRow(labelStatus(K::installed), manifest);
  EXPECT_EQ(ready.badge, regular("ダウンロード済み", Tone::active));
  EXPECT_EQ(ready.buttonTitle, "");
  EXPECT_EQ(ready.statusLine, std::nullopt);

  auto failed = diarizationRow(labelStatus(K::notInstalled, "接続できません", true), manifest);
  EXPECT_EQ(failed.buttonTitle, "再ダウンロード");
  EXPECT_EQ(failed.statusLine, "ダウンロードに失敗しました: 接続できません");
  EXPECT_TRUE(failed.statusLineRed);
  // An unusable model that failed yields the very same row as a failed download, so the card
  // offers the same retry and the same red line.
  EXPECT_EQ(diarizationRow(labelStatus(K::unusable, "接続できません", true), manifest), failed);

  // Percentages are cut and not rounded, so 0.999 gives 99% and the full 100% is kept for a
  // finished install. Values above 1 are held at 100%, and a NaN, as 0 / 0 would give, reads as
  // 0%.
  const std::vector<std::pair<double, const char*>> percents = {
      {0, "0%"}, {0.379, "37%"}, {0.999, "99%"}, {1, "100%"}, {std::nan(""), "0%"}, {1.7, "100%"}};
  for (const auto& [progress, text] : percents) EXPECT_EQ(percentText(progress), text) << progress;
}

// Feeds one job status per case into speechModelRow and compares the complete row. Fields not
// named in an expected row keep their defaults, so a stray badge, button or line fails the
// comparison too.
TEST(TranscriptionCard, EachJobsRowNamesItsSetWithMakerLicenceAndSizeAndWhyEarlierSetsAreNotUsed) {
  using K = SpeechJobStatus::Kind;
  using Job = platform::speech::SpeechJob;
  // Built with the shared byte formatter, so the expected set lines follow its number format
  // instead of repeating it.
  const std::string size = platform::text::ByteCountFormat::file(293945336);
  const std::string attribution = "parakeet-tdt_ctc-0.6b-ja by NVIDIA, licensed under CC BY 4.0";
  const ModelSetName base{"whisper-base", "Whisper base", "OpenAI", "Apache-2.0", {}, {}, 293945336};
  const ModelSetName tiny{"whisper-tiny", "Whisper tiny", "OpenAI", "Apache-2.0", {}, {}, 0};
  // A size of 0 means unknown and is left out of the set line: this set shows only its maker and
  // licence, whereas the base set also shows its size.
  const ModelSetName parakeet{"tdt-ja", "Parakeet TDT-CTC", "NVIDIA", "CC-BY-4.0", attribution, {}, 0};
  const ModelSetName silero{"silero-vad", "Silero VAD 6.3", "Silero", "MIT", {}, {}, 7169709};
  struct Case {
    Job job;
    SpeechJobStatus status;
    SpeechModelRow row;
  };
  // The step, the byte counts and the preparing share together choose the progress text. Half of
  // the bytes, 146972668, reads as 147.0 MB while checking; once all bytes are there and preparing
  // is 0.5, the row says it is converting at 50%. A status without a set gives a row without a set
  // line.
  const std::vector<Case> cases = {
      {Job::japaneseLive,
       {.kind = K::installed, .set = base, .passedOver = {{"Parakeet TDT-CTC", "ハブが配布を断りました（HTTP 403）"}}},
       {.title = "日本語の音声認識（録音中）", .badge = regular("インストール済み", Tone::active),
        .setLine = "Whisper base（OpenAI・Apache-2.0・" + size + "）",
        .passedOverLines = {"Parakeet TDT-CTC: ハブが配布を断りました（HTTP 403）"}}},
      // The count keeps the total's digits: "1.0 MB", never "1 MB", beside "293.9 MB".
      {Job::english,
       {.kind = K::installing, .set = base, .bytesDone = 1000000, .bytesTotal = 293945336,
        .step = SpeechJobStatus::Step::downloading},
       {.title = "英語の音声認識", .progressText = "ダウンロード中… 1.0 MB / 293.9 MB",
        .setLine = "Whisper base（OpenAI・Apache-2.0・" + size + "）"}},
      // From its first moment the row says what the install does: before any byte, and while it
      // reads a file of the hub's cache to check it.
      {Job::english, {.kind = K::installing, .set = base, .bytesTotal = 293945336},
       {.title = "英語の音声認識", .progressText = "準備中…", .setLine = "Whisper base（OpenAI・Apache-2.0・" + size + "）"}},
      {Job::english,
       {.kind = K::installing, .set = base, .bytesDone = 146972668, .bytesTotal = 293945336,
        .step = SpeechJobStatus::Step::checking},
       {.title = "英語の音声認識", .progressText = "確認中… 147.0 MB / 293.9 MB",
        .setLine = "Whisper base（OpenAI・Apache-2.0・" + size + "）"}},
      {Job::japaneseStored,
       {.kind = K::installing, .set = base, .serving = tiny, .bytesDone = 293945336, .bytesTotal = 293945336, .preparing = 0.5},
       {.title = "日本語の音声認識（録音後・取り込み）", .progressText = "変換中… 50%",
        .setLine = "Whisper base（OpenAI・Apache-2.0・" + size + "）", .servingLine = "それまでは Whisper tiny を使います"}},
      {Job::japaneseStored,
       {.kind = K::notInstalled, .set = parakeet, .why = "次に使うときにハブに確かめ、配布されていればダウンロードします"},
       {.title = "日本語の音声認識（録音後・取り込み）", .badge = regular("未インストール", Tone::neutral),
        .statusLine = "次に使うときにハブに確かめ、配布されていればダウンロードします", .setLine = "Parakeet TDT-CTC（NVIDIA・CC-BY-4.0）",
        .attributionLine = attribution}},
      {Job::voiceActivity, {.kind = K::notInstalled, .why = "モデルの検証に失敗しました（silero_vad.jit）", .failed = true},
       {.title = "発話区間の検出", .badge = regular("未インストール", Tone::neutral),
        .statusLine = "モデルの検証に失敗しました（silero_vad.jit）", .statusLineRed = true}},
      {Job::voiceActivity, {.kind = K::unusable, .set = silero, .why = "使えません（shape）", .failed = true},
       {.title = "発話区間の検出", .badge = regular("使用できません", Tone::danger), .statusLine = "使えません（shape）",
        .statusLineRed = true, .setLine = "Silero VAD 6.3（Silero・MIT・" + platform::text::ByteCountFormat::file(7169709) + "）"}},
  };
  for (const auto& c : cases) {
    // On a mismatch the job's name and the reason text tell which case it was, as several cases
    // share a job.
    EXPECT_EQ(speechModelRow(c.job, c.status), c.row) << platform::speech::speechJobName(c.job) << " " << c.status.why;
  }
}

TEST(AppCards, UsageVersionAndUpdateButton) {
  EXPECT_EQ(usageText(std::nullopt), "計算中…");
  EXPECT_EQ(usageText(StorageUsage{0, 0}), "録音 0 件・合計 " + platform::text::ByteCountFormat::file(0));
  EXPECT_EQ(usageText(StorageUsage{3'400'000'000, 12}), "録音 12 件・合計 3.4 GB");
  // A negative byte total is treated as zero, so the row never shows a size below nothing; the
  // number of recordings is kept.
  EXPECT_EQ(usageText(StorageUsage{-5, 1}), usageText(StorageUsage{0, 1}));
  // Cleaning up is allowed while a recording is being finalised, though the update button below is
  // disabled in that phase.
  EXPECT_TRUE(cleanupEnabled(RecorderPhase::finalizing));
  EXPECT_FALSE(cleanupEnabled(RecorderPhase::recording));

  EXPECT_EQ(versionText("1.4.0", "212"), "1.4.0 (212)");
  // A missing version is replaced by a dash so that the build number still has something before
  // it; a missing build number simply drops the brackets.
  EXPECT_EQ(versionText(std::nullopt, "212"), "- (212)");
  EXPECT_EQ(versionText("1.4.0", std::nullopt), "1.4.0");

  using P = RecorderPhase;
  struct Case {
    P phase;
    bool starting;
    bool canCheck;
    bool enabled;
  };
  // The button is enabled in the first case alone: the recorder idle, no start under way and the
  // updater able to check. Each further case breaks one of these conditions.
  for (const auto& c : std::vector<Case>{{P::idle, false, true, true},
                                         {P::recording, false, true, false},
                                         {P::finalizing, false, true, false},
                                         {P::idle, true, true, false},
                                         {P::idle, false, false, false}}) {
    auto pending = updateButton(c.phase, c.starting, c.canCheck, "1.5.0");
    EXPECT_EQ(pending.enabled, c.enabled) << static_cast<int>(c.phase) << c.starting << c.canCheck;
    // The title names the waiting version even while the button is disabled, so a recording does
    // not hide the news of it.
    EXPECT_EQ(pending.title, "新しいバージョン 1.5.0 があります");
  }
  EXPECT_EQ(updateButton(P::idle, false, true, std::nullopt).title, "アップデートを確認");

  EXPECT_EQ(abbreviatedPath("/home/ann/.local/share/OstrelRecorder/recordings", "/home/ann"),
            "~/.local/share/OstrelRecorder/recordings");
  // The home folder has to match whole path components: "/home/anna" begins with the letters of
  // "/home/ann" but lies outside it, and so stays unshortened.
  EXPECT_EQ(abbreviatedPath("/home/anna/x", "/home/ann"), "/home/anna/x");
  // A trailing slash on the home folder makes no difference, and the home folder itself becomes a
  // lone tilde.
  EXPECT_EQ(abbreviatedPath("/home/ann", "/home/ann/"), "~");
}

// The failure text needs both conditions, the shortcut switched on and its registration failed;
// with either one missing there is nothing to show.
TEST(DisplayCards, HotKeyFailureOnlyWhileEnabledAndFailed) {
  EXPECT_TRUE(hotkeyFailureText(true, true).has_value());
  EXPECT_FALSE(hotkeyFailureText(false, true).has_value());
  EXPECT_FALSE(hotkeyFailureText(true, false).has_value());
  // Title and description both take the key names from kShortcutDisplay, so a changed shortcut
  // cannot leave one of them showing the old keys.
  EXPECT_EQ(shortcutTitle(), std::string(kShortcutDisplay) + " で録音を開始・停止");
  EXPECT_NE(shortcutDescription().find(kShortcutDisplay), std::string::npos);
}

}  // namespace
}  // namespace ostrel
