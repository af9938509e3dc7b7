#pragma once

#include <QTimeZone>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/model/recorder_phase.h"
#include "library/model/storage_usage.h"
#include "platform/core/date.h"
#include "platform/speech/asset_inventory.h"
#include "transcription/models/speech_job_status.h"
#include "ui/settings/status_badge.h"

namespace ostrel {

// What the settings cards show for the facts they read, as plain functions. The screen's
// view-model feeds them and the QML draws the result.
namespace SettingsCards {

enum class SignIn { signedIn, signedOut, signingIn };
// The capture authorisation's raw values.
enum class MicAuthorization { notDetermined = 0, restricted = 1, denied = 2, authorized = 3 };
enum class NotificationStatus { notDetermined, denied, authorized, provisional, ephemeral };
enum class SystemAudioTestResult { none, ok, failed };

MicAuthorization micAuthorizationFromRaw(int raw);

// Account card.
struct AccountCard {
  SignIn layout = SignIn::signedOut;
  std::string rowText;  // the address, or "サインイン済み" while it is still unknown
  std::optional<StatusBadge> badge;
  bool operator==(const AccountCard&) const = default;
};
AccountCard accountCard(SignIn state, const std::string& email);
inline constexpr const char* kWaitingForKeyringText = "キーリングの応答を待っています…";
inline constexpr const char* kSignedOutNote =
    "要約機能でのみ使用します。録音・文字起こしはサインイン不要です（自社ドメインのアカウントのみ利用できます）。";

// Summary card.
struct SummaryStyleRow {
  std::string_view raw;
  std::string_view label;
  std::vector<std::string_view> headings;
};
const std::vector<SummaryStyleRow>& summaryStyles();
inline constexpr const char* kGeneralPreview =
    "固定フォーマットなし。どんな話をしていたかを、会話の内容に合わせて自由な構成で要約します。";
// The picker's item for a stored value; none for a value that names no style.
std::optional<int> summaryStyleIndex(std::string_view stored);
// The preview lines: "## " and each heading, or the general sentence; an unknown value
// previews general.
std::vector<std::string> summaryPreview(std::string_view stored);
bool autoSummarySwitchEnabled(SignIn state);
inline constexpr const char* kSignInRequired = "サインインが必要です。";

struct BackfillBlock {
  std::string status;
  bool resumeButton = false;
  bool operator==(const BackfillBlock&) const = default;
};
// Absent while the backfill has no status line yet.
std::optional<BackfillBlock> backfillBlock(const std::optional<std::string>& statusText, bool canResume);

// Permissions card.
StatusBadge micBadge(MicAuthorization authorization);
StatusBadge screenRecordingBadge(bool granted, bool ineffective);
std::optional<StatusBadge> systemAudioTestBadge(bool testActive, SystemAudioTestResult result);
StatusBadge notificationBadge(NotificationStatus status);

struct MicControls {
  bool testButton = false;  // else the "システム設定を開く" button
  std::string testTitle;
  bool testEnabled = false;
  bool operator==(const MicControls&) const = default;
};
MicControls micControls(MicAuthorization authorization, bool testActive, bool recording);

enum class SystemAudioAction { fixGuide, openSettings, test };
struct SystemAudioControl {
  SystemAudioAction action = SystemAudioAction::fixGuide;
  std::string title;
  bool enabled = true;
  bool operator==(const SystemAudioControl&) const = default;
};
SystemAudioControl systemAudioControl(bool granted, bool ineffective, bool recording, bool speakerTestActive);

enum class NotificationAction { none, request, openSettings };
NotificationAction notificationAction(NotificationStatus status);

struct UploadLine {
  std::string text;
  bool secondary = false;  // tertiary when there is no failure
  bool operator==(const UploadLine&) const = default;
};
UploadLine activityUploadLine(const std::optional<platform::Date>& lastSuccess,
                              const std::optional<std::string>& lastFailureMessage, const QTimeZone& zone);
// The live capture row while recording: the path in use, or none.
std::string liveCaptureText(const std::optional<std::string>& backendLabel);
inline constexpr const char* kNoTestWhileRecording = "録音中はテストできません。";
inline constexpr const char* kIneffectiveHint =
    "システム設定では許可済みでも、ostrel レコーダー側にはまだ反映されていない場合があります。アプリを再起動すると解消することがあります。";

// Forgotten-stop card: the warning while notifications cannot reach the user.
std::optional<std::string> notificationWarning(NotificationStatus status);

// Speaker-separation card.
enum class ModelControl { none, download, progress, badge, redownload };
struct DiarizationRow {
  ModelControl control = ModelControl::download;
  std::string buttonTitle;
  std::string percentText;
  std::optional<StatusBadge> badge;
  std::optional<std::string> statusLine;
  bool statusLineRed = false;
  bool operator==(const DiarizationRow&) const = default;
};
// Truncated toward zero; 0.379 reads "37%".
std::string percentText(double progress);

// Where a models folder installs from.
struct ModelManifest {
  enum class Source { none, configured, runtime, refused };
  Source source = Source::none;
  // The run-time file: read, refused, or where one would go.
  std::filesystem::path file;
  // Why the file was refused.
  std::string problem;
  // With a manifest in use: the host its files come from and their total size.
  std::string host;
  std::int64_t bytes = 0;
  // A folder of converted models the user chose, which installs before any manifest, and why
  // the last folder chosen was refused.
  std::filesystem::path folder;
  std::string folderProblem;
  // The set the speaker labels need, as its makers name it.
  std::string setName;
  std::string maker;
  std::string licence;
  std::string attribution;
  std::string repository;

  bool inUse() const { return source == Source::configured || source == Source::runtime; }
  // A download has somewhere to come from.
  bool hasSource() const { return inUse() || !folder.empty(); }
};
// The download line says what the manifest in use (or the folder chosen) installs, and from
// where; without a source there is no button, and the line says what is needed and how to get it.
DiarizationRow diarizationRow(const SpeechJobStatus& status, const ModelManifest& manifest);
// What the speaker labels need: the makers' models, behind their conditions and a token, and
// how a user turns them into what the recorder loads.
std::string diarizationRequirement(const ModelManifest& manifest);
struct ManifestLine {
  std::string text;
  bool red = false;
  bool operator==(const ManifestLine&) const = default;
};
// The manifest in use ("マニフェスト: ビルド時の指定", or its file with the home folder as "~"),
// else why there is none.
ManifestLine manifestLine(const ModelManifest& manifest, const std::filesystem::path& home);

// Transcription card: one row per job of the speech models.
struct SpeechModelRow {
  std::string title;
  std::optional<StatusBadge> badge;
  // While installing, what it does: "ダウンロード中… 12.3 MB / 151.1 MB".
  std::string progressText;
  std::optional<std::string> statusLine;
  bool statusLineRed = false;
  // "Whisper base（OpenAI・Apache-2.0・290.4 MB）".
  std::string setLine;
  // "それまでは Whisper base を使います", while a set it will use is not installed yet.
  std::string servingLine;
  std::string attributionLine;
  // "Parakeet …: ハブが配布を断りました…", one a set passed over.
  std::vector<std::string> passedOverLines;
  bool operator==(const SpeechModelRow&) const = default;
};
SpeechModelRow speechModelRow(platform::speech::SpeechJob job, const SpeechJobStatus& status);
// How far the job's install has come, 0 to 1: its preparation once that runs, else its bytes.
double progressFraction(const SpeechJobStatus& status);
// The card's note: where the models come from and when they are fetched.
std::string transcriptionNote();

// Echo-cancellation card.
struct EchoModeRow {
  std::string_view raw;
  std::string_view label;
};
const std::vector<EchoModeRow>& echoModes();
std::optional<int> echoModeIndex(std::string_view stored);

// Storage, usage, update and setup cards.
std::string usageText(const std::optional<StorageUsage>& usage);
bool cleanupEnabled(RecorderPhase phase);
inline constexpr const char* kCleanupWhileRecording = "録音中はまとめて削除できません。";
std::string abbreviatedPath(const std::filesystem::path& path, const std::filesystem::path& home);
std::string versionText(const std::optional<std::string>& shortVersion, const std::optional<std::string>& build);
struct UpdateButton {
  std::string title;
  bool enabled = false;
  bool operator==(const UpdateButton&) const = default;
};
UpdateButton updateButton(RecorderPhase phase, bool isStarting, bool canCheckForUpdates,
                          const std::optional<std::string>& pendingDisplayVersion);

// Display cards. The hot key as this desktop shows it.
inline constexpr const char* kShortcutDisplay = "Super+Shift+J";
std::string shortcutTitle();
std::string shortcutDescription();
std::optional<std::string> hotkeyFailureText(bool enabled, bool registrationFailed);

}  // namespace SettingsCards

}  // namespace ostrel
