/*
 * Maps settings state to what the cards display: badges, button titles, enabled flags and Japanese
 * status lines. The functions take their inputs as arguments and return plain values; the only
 * data kept between calls are the constant tables of summary styles and echo modes. The
 * speech-model functions share percentText for progress, and the manifest texts build on
 * abbreviatedPath. Missing values arrive as empty optionals or default cases, and each function
 * settles what the card shows then.
 */
#include "ui/settings/settings_cards.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <cmath>

#include "platform/text/byte_count_format.h"

namespace ostrel::SettingsCards {

namespace {

using Tone = StatusBadge::Tone;

// Fixes the size to regular; progress is false unless the caller asks for it.
StatusBadge badge(std::string text, Tone tone, bool progress = false) {
  return StatusBadge{std::move(text), tone, StatusBadge::Size::regular, progress};
}

}  // namespace

MicAuthorization micAuthorizationFromRaw(int raw) {
  switch (raw) {
    case 1: return MicAuthorization::restricted;
    case 2: return MicAuthorization::denied;
    case 3: return MicAuthorization::authorized;
    // Takes 0 and any unknown number, so an unexpected value reads as not yet asked and not as a
    // refusal or a grant.
    default: return MicAuthorization::notDetermined;
  }
}

// Signed out, the layout is the only field set; row text and badge keep their defaults. The
// address is used only in the signed-in state.
AccountCard accountCard(SignIn state, const std::string& email) {
  AccountCard card;
  card.layout = state;
  if (state == SignIn::signedIn) {
    // The account may carry no address; the row then repeats the signed-in wording so that it is
    // not blank.
    card.rowText = email.empty() ? "サインイン済み" : email;
    card.badge = badge("サインイン済み", Tone::active);
  } else if (state == SignIn::signingIn) {
    card.rowText = "サインイン中…";
  }
  return card;
}

const std::vector<SummaryStyleRow>& summaryStyles() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. The order matters: summaryStyleIndex returns positions in it, and summaryPreview falls
  // back to the first row.
  static const std::vector<SummaryStyleRow> rows = {
      {"general", "汎用", {}},
      {"minutes", "定例議事録", {"概要", "議題と議論", "決定事項", "ネクストアクション"}},
      {"success",
       "サクセスシート",
       {"タイトル", "背景・前提情報", "As-Is / To-Be", "現状の体制面", "変更後の PJ 体制図", "実行ロードマップ"}},
      {"followup", "顧客連絡用", {"（お客様の会社名）様", "ostrel", "次回定例日：（日時）", "次回アジェンダ"}},
  };
  return rows;
}

// The match is exact and case-sensitive: "success" gives 2, while an unknown or empty string gives
// no index, leaving the fallback to the caller.
std::optional<int> summaryStyleIndex(std::string_view stored) {
  const auto& rows = summaryStyles();
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].raw == stored) return static_cast<int>(i);
  return std::nullopt;
}

std::vector<std::string> summaryPreview(std::string_view stored) {
  // An unknown stored value is previewed as row 0, the general style.
  const auto& row = summaryStyles()[static_cast<std::size_t>(summaryStyleIndex(stored).value_or(0))];
  // The general style has no headings, so it shows a fixed text. A style with headings gives one
  // line for each: "minutes" starts with "## 概要" and has four lines.
  if (row.headings.empty()) return {kGeneralPreview};
  std::vector<std::string> lines;
  for (auto heading : row.headings) lines.push_back("## " + std::string(heading));
  return lines;
}

bool autoSummarySwitchEnabled(SignIn state) { return state == SignIn::signedIn; }

std::optional<BackfillBlock> backfillBlock(const std::optional<std::string>& statusText, bool canResume) {
  // Without a status text there is no block at all, even when canResume is true.
  if (!statusText) return std::nullopt;
  return BackfillBlock{*statusText, canResume};
}

StatusBadge micBadge(MicAuthorization authorization) {
  switch (authorization) {
    case MicAuthorization::authorized: return badge("許可済み", Tone::active);
    case MicAuthorization::restricted:
    case MicAuthorization::denied: return badge("未許可", Tone::warning);
    // Covers notDetermined, which is neutral because the user has not refused anything.
    default: return badge("未確認", Tone::neutral);
  }
}

StatusBadge screenRecordingBadge(bool granted, bool ineffective) {
  if (!granted) return badge("未許可", Tone::warning);
  return ineffective ? badge("要再起動", Tone::warning) : badge("許可済み", Tone::active);
}

std::optional<StatusBadge> systemAudioTestBadge(bool testActive, SystemAudioTestResult result) {
  // A running test comes before the stored result, so an earlier success or failure does not show
  // while the new one is being worked out.
  if (testActive) return badge("確認中…", Tone::neutral, true);
  switch (result) {
    case SystemAudioTestResult::ok: return badge("システム音声OK", Tone::active);
    case SystemAudioTestResult::failed: return badge("システム音声取得不可", Tone::warning);
    // With no test run and no result the card gets no badge, as opposed to a badge with empty
    // text.
    case SystemAudioTestResult::none: break;
  }
  return std::nullopt;
}

StatusBadge notificationBadge(NotificationStatus status) {
  switch (status) {
    case NotificationStatus::authorized:
    case NotificationStatus::provisional:
    // Provisional and ephemeral permission are shown like a full one.
    case NotificationStatus::ephemeral: return badge("許可済み", Tone::active);
    case NotificationStatus::denied: return badge("未許可", Tone::warning);
    default: return badge("未確認", Tone::neutral);
  }
}

MicControls micControls(MicAuthorization authorization, bool testActive, bool recording) {
  MicControls c;
  // The button is offered before the user has been asked, too; only a refusal or a restriction
  // hides it, and then title and enabled flag keep their defaults.
  c.testButton = authorization != MicAuthorization::restricted && authorization != MicAuthorization::denied;
  if (c.testButton) {
    c.testTitle = testActive ? "テストを停止" : "テスト";
    // A running test does not disable the button, because the same button then stops it.
    c.testEnabled = !recording;
  }
  return c;
}

// The checks run from the most basic obstacle up: a missing grant leads to the guide, an
// ineffective one to the system settings, and only a working permission offers the test. The first
// two stay enabled during a recording; the test does not, nor while the speaker test runs.
SystemAudioControl systemAudioControl(bool granted, bool ineffective, bool recording, bool speakerTestActive) {
  if (!granted) return {SystemAudioAction::fixGuide, "許可の手順を見る", true};
  if (ineffective) return {SystemAudioAction::openSettings, "システム設定を開く", true};
  return {SystemAudioAction::test, "テスト", !recording && !speakerTestActive};
}

NotificationAction notificationAction(NotificationStatus status) {
  switch (status) {
    case NotificationStatus::notDetermined: return NotificationAction::request;
    case NotificationStatus::denied: return NotificationAction::openSettings;
    default: return NotificationAction::none;
  }
}

UploadLine activityUploadLine(const std::optional<platform::Date>& lastSuccess,
                              const std::optional<std::string>& lastFailureMessage, const QTimeZone& zone) {
  UploadLine line;
  line.text = "活動ログ送信: ";
  if (lastSuccess) {
    // Floor drops the part below a millisecond, so 12.3456 seconds becomes 12345. The zone passed
    // in decides which hour is shown.
    QDateTime at = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::floor(lastSuccess->unixSeconds() * 1000)),
                                                  zone);
    // The C locale keeps the digits and the separator the same whatever the user's locale, as in
    // 09:05.
    line.text += "最終成功 " + QLocale::c().toString(at, QStringLiteral("HH:mm")).toStdString();
  } else {
    line.text += "未送信";
  }
  // Independent of the success part: both can appear in one line, and a failure without any
  // success follows 未送信.
  if (lastFailureMessage) {
    line.text += " / 直近の失敗: " + *lastFailureMessage;
    line.secondary = true;
  }
  return line;
}

std::string liveCaptureText(const std::optional<std::string>& backendLabel) {
  return backendLabel ? *backendLabel + " ・ 取得中" : "取得していません";
}

std::optional<std::string> notificationWarning(NotificationStatus status) {
  switch (status) {
    case NotificationStatus::notDetermined:
      return "通知の許可がまだ確認されていません。許可するまで止め忘れの停止確認は届きません。";
    case NotificationStatus::denied:
      return "通知が許可されていないため、止め忘れの停止確認が届きません。デスクトップの通知設定で許可してください。";
    default: return std::nullopt;
  }
}

std::string percentText(double progress) {
  // The manager reports fractions from 0 to 1; anything else is held to that range.
  if (!std::isfinite(progress)) progress = 0;
  // Clamped before the conversion below, because casting a double outside the range of int is
  // undefined. NaN has to be gone by now, as clamp would pass it through.
  progress = std::clamp(progress, 0.0, 1.0);
  // Truncated, not rounded: 0.999 shows 99%, so the text does not reach 100% early.
  return std::to_string(static_cast<int>(std::trunc(progress * 100))) + "%";
}

double progressFraction(const SpeechJobStatus& status) {
  // Preparation has its own fraction, which replaces the byte counts while it is present.
  if (status.preparing) return *status.preparing;
  // A total of 0 means there is nothing to divide by yet and reads as 0. The ratio is not clamped
  // here; percentText does that.
  return status.bytesTotal > 0 ? double(status.bytesDone) / double(status.bytesTotal) : 0.0;
}

DiarizationRow diarizationRow(const SpeechJobStatus& status, const ModelManifest& manifest) {
  using Kind = SpeechJobStatus::Kind;
  DiarizationRow row;
  // A failure is an install's of this launch (or a set that does not run); anything else still
  // to come reads as not downloaded.
  const bool failed = status.kind == Kind::unusable || (status.kind == Kind::notInstalled && status.failed);
  // A failed install is still notInstalled by kind; switching on unusable instead sends it to the
  // error branch with its reason, while a set that was merely never installed gets the download
  // offer.
  switch (failed ? Kind::unusable : status.kind) {
    case Kind::notInstalled:
      if (!manifest.hasSource()) {
        // Nothing to download from: the card says what is needed instead of offering a failure.
        row.control = ModelControl::none;
        row.statusLine = diarizationRequirement(manifest);
        break;
      }
      row.control = ModelControl::download;
      // A manifest with a folder installs from disk, so the text promises no download and names
      // neither host nor size.
      if (!manifest.folder.empty()) {
        row.buttonTitle = "フォルダから入れる";
        row.statusLine = "選んだフォルダの変換済みモデルを入れます（リンクは使いません）。";
      } else {
        row.buttonTitle = "モデルをダウンロード";
        // A negative size is shown as 0.
        row.statusLine = "初回のみ約" + platform::text::ByteCountFormat::file(std::max<std::int64_t>(0, manifest.bytes)) +
                         "のモデルをダウンロードします（" + manifest.host + "・リビジョン固定・SHA-256 検証あり）。";
      }
      break;
    case Kind::installing:
      row.control = ModelControl::progress;
      row.percentText = percentText(progressFraction(status));
      break;
    case Kind::installed:
      row.control = ModelControl::badge;
      row.badge = badge("ダウンロード済み", Tone::active);
      break;
    case Kind::unusable:
      // Trying again makes sense only with a source to fetch from; otherwise the reason is shown
      // with no control.
      row.control = manifest.hasSource() ? ModelControl::redownload : ModelControl::none;
      row.buttonTitle = "再ダウンロード";
      row.statusLine = "ダウンロードに失敗しました: " + status.why;
      row.statusLineRed = true;
      break;
  }
  return row;
}

std::string diarizationRequirement(const ModelManifest& manifest) {
  // A manifest without a set name still needs a readable sentence, so a general name stands in.
  const std::string set = manifest.setName.empty() ? std::string("pyannote の話者分離モデル") : manifest.setName;
  std::string text = "話者分離には " + set;
  // Licence and repository appear together or not at all. A set named X with repository r and
  // licence MIT reads "X（r・MIT）が必要です", with no space after the bracket; without a repository it
  // reads "X が必要です".
  if (!manifest.repository.empty()) text += "（" + manifest.repository + "・" + manifest.licence + "）";
  // A space parts a name's last Latin letter from the kana after it, never a closing bracket.
  return text + (text.ends_with("）") ? "" : " ") +
         "が必要です。作り手がモデルハブで利用条件への同意とトークンを求めているため、このアプリからはダウンロードしません。"
         "モデルのページで条件に同意してトークンでダウンロードし、アプリに付属の convert_pyannote.py で変換した "
         "speaker-diarization フォルダを「フォルダから入れる…」で選ぶか、そのマニフェストを置いてください。";
}

ManifestLine manifestLine(const ModelManifest& manifest, const std::filesystem::path& home) {
  const std::string file = abbreviatedPath(manifest.file, home);
  switch (manifest.source) {
    case ModelManifest::Source::configured: return {"マニフェスト: ビルド時の指定", false};
    case ModelManifest::Source::runtime: return {"マニフェスト: " + file, false};
    // The one case that sets the flag to true: a manifest is there but cannot be used, so the line
    // also carries the problem. A missing manifest, handled after the switch, is not marked that
    // way.
    case ModelManifest::Source::refused: return {"マニフェストを使えません（" + file + ": " + manifest.problem + "）", true};
    case ModelManifest::Source::none: break;
  }
  return {"マニフェストがありません（" + file + " に置いてください）", false};
}

std::string transcriptionNote() {
  return "録音の開始・ファイルの取り込み・再文字起こしで初めて使うときに、各モデルの作り手がモデルハブで公開している"
         "ファイルをダウンロードし、サイズと SHA-256 を検証してから使います。一度入れたモデルはネットワークなしで使えます。";
}

SpeechModelRow speechModelRow(platform::speech::SpeechJob job, const SpeechJobStatus& status) {
  using Job = platform::speech::SpeechJob;
  using Kind = SpeechJobStatus::Kind;
  using Step = SpeechJobStatus::Step;
  SpeechModelRow row;
  switch (job) {
    case Job::japaneseLive: row.title = "日本語の音声認識（録音中）"; break;
    case Job::japaneseStored: row.title = "日本語の音声認識（録音後・取り込み）"; break;
    case Job::english: row.title = "英語の音声認識"; break;
    case Job::voiceActivity: row.title = "発話区間の検出"; break;
    case Job::speakerLabels: row.title = "話者分離モデル"; break;
  }
  switch (status.kind) {
    case Kind::installed: row.badge = badge("インストール済み", Tone::active); break;
    case Kind::installing:
      // Conversion is reported ahead of the step, whose value is not looked at while preparing is
      // set.
      if (status.preparing) {
        row.progressText = "変換中… " + percentText(*status.preparing);
        break;
      }
      switch (status.step) {
        case Step::starting: row.progressText = "準備中…"; break;
        case Step::checking:
          row.progressText = "確認中… " + platform::text::ByteCountFormat::progress(status.bytesDone, status.bytesTotal);
          break;
        case Step::downloading:
          row.progressText = "ダウンロード中… " + platform::text::ByteCountFormat::progress(status.bytesDone, status.bytesTotal);
          break;
      }
      break;
    case Kind::unusable:
      row.badge = badge("使用できません", Tone::danger);
      row.statusLine = status.why;
      row.statusLineRed = true;
      break;
    case Kind::notInstalled:
      row.badge = badge("未インストール", Tone::neutral);
      row.statusLine = status.why;
      // The reason is shown in either case, but red only after a failure; a model that was simply
      // never installed is no error.
      row.statusLineRed = status.failed;
      break;
  }
  if (status.set) {
    std::string details = status.set->maker + "・" + status.set->licence;
    // A size of 0 or less is left out, so the brackets hold just maker and licence.
    if (status.set->bytes > 0) details += "・" + platform::text::ByteCountFormat::file(status.set->bytes);
    row.setLine = status.set->name + "（" + details + "）";
    row.attributionLine = status.set->attribution;
  }
  // Names the model that does the work until this one is installed; once it is, the line would be
  // untrue and is left empty.
  if (status.serving && status.kind != Kind::installed) row.servingLine = "それまでは " + status.serving->name + " を使います";
  for (const auto& [set, why] : status.passedOver) row.passedOverLines.push_back(set + ": " + why);
  return row;
}

const std::vector<EchoModeRow>& echoModes() {
  static const std::vector<EchoModeRow> rows = {{"auto", "自動"}, {"on", "常にON"}, {"off", "OFF"}};
  return rows;
}

// Returns a position in echoModes(), for example 1 for "on". An unknown value gives no index, and
// no default is chosen here.
std::optional<int> echoModeIndex(std::string_view stored) {
  const auto& rows = echoModes();
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].raw == stored) return static_cast<int>(i);
  return std::nullopt;
}

std::string usageText(const std::optional<StorageUsage>& usage) {
  // An absent value means the usage is not known yet, which is different from a known total of 0
  // recordings.
  if (!usage) return "計算中…";
  return "録音 " + std::to_string(usage->recordingCount) + " 件・合計 " +
         platform::text::ByteCountFormat::file(std::max<std::int64_t>(0, usage->totalBytes));
}

// Only the recording phase blocks the cleanup; this is looser than updateButton, which requires
// idle.
bool cleanupEnabled(RecorderPhase phase) { return phase != RecorderPhase::recording; }

// Works on the text of the normalised paths and does not touch the disk, so neither path has to
// exist and links are not resolved.
std::string abbreviatedPath(const std::filesystem::path& path, const std::filesystem::path& home) {
  const std::string p = path.lexically_normal().string();
  std::string h = home.lexically_normal().string();
  while (h.size() > 1 && h.back() == '/') h.pop_back();
  // With an empty home nothing can be shortened, and with "/" as home nearly any absolute path
  // would be; both return the path in full.
  if (h.empty() || h == "/") return p;
  if (p == h) return "~";
  // The character after the prefix must be a slash. With home /home/ann, /home/ann/models becomes
  // ~/models, while /home/anna/models stays as it is.
  if (p.size() > h.size() && p.compare(0, h.size(), h) == 0 && p[h.size()] == '/') return "~" + p.substr(h.size());
  return p;
}

std::string versionText(const std::optional<std::string>& shortVersion, const std::optional<std::string>& build) {
  // Each part can be missing by itself: 1.2 with build 34 gives "1.2 (34)", and the build alone
  // gives "- (34)".
  std::string text = shortVersion ? *shortVersion : "-";
  if (build) text += " (" + *build + ")";
  return text;
}

UpdateButton updateButton(RecorderPhase phase, bool isStarting, bool canCheckForUpdates,
                          const std::optional<std::string>& pendingDisplayVersion) {
  UpdateButton button;
  // The title depends only on a pending version, so a found update is announced even while the
  // button is disabled.
  button.title = pendingDisplayVersion ? "新しいバージョン " + *pendingDisplayVersion + " があります" : "アップデートを確認";
  // isStarting is tested beside the phase, so a start that is under way while the phase still
  // reads idle also disables the button.
  button.enabled = phase == RecorderPhase::idle && !isStarting && canCheckForUpdates;
  return button;
}

std::string shortcutTitle() { return std::string(kShortcutDisplay) + " で録音を開始・停止"; }

std::string shortcutDescription() {
  return std::string("どのアプリを使っていても、") + kShortcutDisplay +
         " で録音を開始・停止できます。同じキーを使う他のアプリやデスクトップのショートカットは効かなくなります。既定 ON。";
}

std::optional<std::string> hotkeyFailureText(bool enabled, bool registrationFailed) {
  // A failed registration matters only while the shortcut is switched on; when it is off the
  // message is withheld.
  if (!enabled || !registrationFailed) return std::nullopt;
  return "ショートカットを登録できませんでした。他のアプリが同じキーを使っている可能性があります。";
}

}  // namespace ostrel::SettingsCards
