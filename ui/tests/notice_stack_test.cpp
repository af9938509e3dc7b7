/*
 * Checks how sorted notices are filtered by screen and cut to a limit, and which label, symbol and
 * colour go with them. The order comes from buildNotices, and visibleNotices keeps it.
 */
#include <gtest/gtest.h>

#include "ui/notice_stack.h"

namespace {

using ostrel::Notice;
namespace NS = ostrel::NoticeStack;

std::vector<Notice::Kind> kindsOf(const std::vector<Notice>& notices) {
  std::vector<Notice::Kind> out;
  for (const auto& n : notices) out.push_back(n.kind);
  return out;
}

// The main window and live screen kinds split these six notices without overlap, so none of them
// is shown twice or lost between the two screens.
TEST(NoticeStack, EachScreenSeesItsKindsInTheRecordersOrderAndALimitOnlyCuts) {
  ostrel::NoticeSources sources;
  sources.diskSpaceNotice = "空き容量が少なくなっています";
  sources.micSuspendedNotice = "マイクが停止しています";
  sources.lastError = "エラー";
  sources.stopNotice = "停止しました";
  sources.autoStopNotice = "自動停止";
  auto sorted = ostrel::buildNotices(sources, false, ostrel::BackendSession::SignInNotice::expired);
  using K = Notice::Kind;
  EXPECT_EQ(kindsOf(NS::visibleNotices(sorted, std::nullopt, std::nullopt)),
            (std::vector<K>{K::error, K::micSuspended, K::diskSpace, K::stop, K::signInAttention, K::autoStop}));
  EXPECT_EQ(kindsOf(NS::visibleNotices(sorted, NS::mainWindowKinds(), std::nullopt)),
            (std::vector<K>{K::error, K::stop, K::signInAttention}));
  EXPECT_EQ(kindsOf(NS::visibleNotices(sorted, NS::liveScreenKinds(), std::nullopt)),
            (std::vector<K>{K::micSuspended, K::diskSpace, K::autoStop}));
  // A limit keeps the front of the list, so with 2 the error and the suspended microphone stay. 50
  // is more than there are and changes nothing, and -1 gives an empty list.
  EXPECT_EQ(kindsOf(NS::visibleNotices(sorted, std::nullopt, 2)), (std::vector<K>{K::error, K::micSuspended}));
  EXPECT_EQ(NS::visibleNotices(sorted, std::nullopt, 50).size(), sorted.size());
  EXPECT_TRUE(NS::visibleNotices(sorted, std::nullopt, -1).empty());
  EXPECT_TRUE(NS::visibleNotices({}, std::nullopt, std::nullopt).empty());
}

TEST(NoticeStack, ButtonsSymbolsAndColoursFollowTheNotice) {
  using T = Notice::Action::Type;
  EXPECT_STREQ(NS::actionLabel(T::dismiss), "閉じる");
  EXPECT_STREQ(NS::actionLabel(T::signIn), "サインイン");
  EXPECT_STREQ(NS::actionLabel(T::markContinuation), "続きにする");
  EXPECT_STREQ(NS::symbolName(Notice::Kind::storeRecovery), "externaldrive.badge.exclamationmark");
  EXPECT_STREQ(NS::colorName(Notice::Severity::warning, NS::Placement::panel), "orange");
  EXPECT_STREQ(NS::colorName(Notice::Severity::error, NS::Placement::banner), "red");
  // The placement can override the severity: an error is red in a banner but takes the HUD's own
  // colour in the HUD.
  EXPECT_STREQ(NS::colorName(Notice::Severity::error, NS::Placement::hud), "hud");
}

}  // namespace
