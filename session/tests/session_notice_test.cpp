/*
 * Checks how buildNotices turns optional message sources, a recording flag and the sign-in state
 * into an ordered list of notices, and which sources a dismissal clears. everySource fills all
 * nine sources, and kinds strips a result down to its kinds, so one comparison covers both order
 * and membership. Each test builds its own sources, so none depends on another.
 */
#include "session/shared/session_notice.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using Kind = Notice::Kind;
using SignIn = BackendSession::SignInNotice;

std::vector<Kind> kinds(const std::vector<Notice>& notices) {
  std::vector<Kind> result;
  for (const Notice& notice : notices) result.push_back(notice.kind);
  return result;
}

NoticeSources everySource() {
  NoticeSources sources;
  // Set in reverse so that the order cannot come from the writes.
  sources.lastError = "保存に失敗しました";
  sources.storeRecoveryNotice = "ライブラリを復元しました";
  sources.meetingDetectionNotice = "会議を検出しました";
  sources.stopNotice = "録音を停止しました";
  sources.diskSpaceNotice = "ディスク残量が少なくなっています";
  sources.continuationNotice = "前回の録音にまとめました";
  sources.autoStopNotice = "自動停止しました";
  sources.systemAudioNotice = "相手の声を取得できませんでした";
  sources.micSuspendedNotice = "マイクが中断しています";
  return sources;
}

// Idle with an expired sign-in yields all ten kinds. While recording, stop, storeRecovery and
// meetingDetection are left out, which leaves seven.
TEST(SessionNotices, OrderBySeverityThenKindAndHoldBackThreeWhileRecording) {
  EXPECT_TRUE(buildNotices({}, false, SignIn::none).empty());

  const NoticeSources sources = everySource();
  EXPECT_EQ(kinds(buildNotices(sources, false, SignIn::expired)),
            (std::vector<Kind>{Kind::error, Kind::micSuspended, Kind::systemAudio, Kind::diskSpace, Kind::stop,
                               Kind::storeRecovery, Kind::signInAttention, Kind::autoStop, Kind::continuation,
                               Kind::meetingDetection}));
  // The sign-in notice changes place with its state: an expired one is a warning and comes before
  // autoStop, while notSignedIn is only info and falls behind continuation.
  EXPECT_EQ(kinds(buildNotices(sources, true, SignIn::notSignedIn)),
            (std::vector<Kind>{Kind::error, Kind::micSuspended, Kind::systemAudio, Kind::diskSpace, Kind::autoStop,
                               Kind::continuation, Kind::signInAttention}));

  const auto idle = buildNotices(sources, false, SignIn::none);
  const auto stop = std::find_if(idle.begin(), idle.end(), [](const Notice& n) { return n.kind == Kind::stop; });
  ASSERT_NE(stop, idle.end());
  EXPECT_EQ(stop->severity, Notice::Severity::warning);
  EXPECT_EQ(stop->message, "録音を停止しました");
  EXPECT_EQ(idle.front().actions, (std::vector<Notice::Action>{{Notice::Action::Type::dismiss, std::nullopt}}));
  EXPECT_TRUE(idle.front().dismissible);
}

// The recording flag is true for the expired case, so this also shows that recording does not hold
// the sign-in notice back.
TEST(SessionNotices, SignInAttentionFollowsTheBackendStatus) {
  EXPECT_TRUE(buildNotices({}, false, SignIn::none).empty());
  const auto expired = buildNotices({}, true, SignIn::expired);
  ASSERT_EQ(expired.size(), 1u);
  EXPECT_EQ(expired[0].severity, Notice::Severity::warning);
  EXPECT_EQ(expired[0].message, "サインインが切れています。要約・Drive 格納・カレンダー連携が止まっています");
  EXPECT_EQ(expired[0].actions, (std::vector<Notice::Action>{{Notice::Action::Type::signIn, std::nullopt}}));
  EXPECT_FALSE(expired[0].dismissible);
  const auto never = buildNotices({}, false, SignIn::notSignedIn);
  ASSERT_EQ(never.size(), 1u);
  EXPECT_EQ(never[0].severity, Notice::Severity::info);
  EXPECT_EQ(never[0].message, "サインインしていません。要約・Drive 格納・カレンダー連携には Google サインインが必要です");
}

TEST(SessionNotices, OnlyFourKindsClearASourceWhenDismissed) {
  NoticeSources sources = everySource();
  // The loop bound makes signInAttention the last kind visited; a kind numbered after it would go
  // unchecked here.
  for (int i = 0; i <= static_cast<int>(Kind::signInAttention); ++i) {
    const auto kind = static_cast<Kind>(i);
    // dismissedSource yields a pointer to the member to clear, or nothing for a kind whose source
    // must survive a dismissal.
    if (auto member = NoticeSources::dismissedSource(kind)) (sources.*member).reset();
  }
  EXPECT_FALSE(sources.continuationNotice || sources.stopNotice || sources.storeRecoveryNotice || sources.lastError);
  EXPECT_TRUE(sources.micSuspendedNotice && sources.systemAudioNotice && sources.autoStopNotice &&
              sources.diskSpaceNotice && sources.meetingDetectionNotice);
}

}  // namespace
}  // namespace ostrel
