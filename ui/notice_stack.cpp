/*
 * Turns an already sorted list of notices into plain Qt rows and maps a pressed button back to its
 * action. visibleNotices filters and cuts the list, viewRows describes it for drawing, and
 * actionAt resolves a raw kind and a button index against it, so both must get the same visible
 * list. Nothing here keeps state; labels, symbols and colors are string literals that callers
 * needn't free.
 */
#include "ui/notice_stack.h"

#include <QStringList>
#include <QVariantMap>

#include <algorithm>

namespace ostrel::NoticeStack {

std::vector<Notice> visibleNotices(const std::vector<Notice>& sorted, const std::optional<std::set<Notice::Kind>>& kinds,
                                   std::optional<int> limit) {
  std::vector<Notice> out;
  for (const auto& notice : sorted) {
    // No set at all lets every kind through, whereas an empty set lets none through.
    if (kinds && !kinds->count(notice.kind)) continue;
    out.push_back(notice);
  }
  // The clamp to 0 must come before the cast, since a negative int would become a huge size and
  // cut nothing. With five notices, a limit of 2 keeps the first two, -1 keeps none and 9 keeps
  // all five.
  if (limit) out.resize(std::min<std::size_t>(out.size(), static_cast<std::size_t>(std::max(0, *limit))));
  return out;
}

QVariantList viewRows(const std::vector<Notice>& visible, Placement placement) {
  QVariantList rows;
  for (const auto& notice : visible) {
    QStringList actions;
    // The order is kept, so a title's position here is the index that actionAt expects.
    for (const auto& action : notice.actions) actions << QString(actionLabel(action.type));
    rows << QVariantMap{{"kind", static_cast<int>(notice.kind)},
                        {"symbol", QString(symbolName(notice.kind))},
                        {"message", QString::fromStdString(notice.message)},
                        {"color", QString(colorName(notice.severity, placement))},
                        {"actions", actions}};
  }
  return rows;
}

std::optional<Notice::Action> actionAt(const std::vector<Notice>& visible, int kind, int index) {
  for (const auto& notice : visible) {
    if (static_cast<int>(notice.kind) != kind) continue;
    // The first notice of the kind decides: an index out of range ends the search instead of
    // trying later notices.
    if (index < 0 || index >= static_cast<int>(notice.actions.size())) return std::nullopt;
    return notice.actions[static_cast<std::size_t>(index)];
  }
  return std::nullopt;
}

const char* actionLabel(Notice::Action::Type type) {
  using T = Notice::Action::Type;
  switch (type) {
    case T::openRecording: return "録音を開く";
    case T::dismiss: return "閉じる";
    case T::signIn: return "サインイン";
    case T::cancelSignIn: return "キャンセル";
    case T::openSettings: return "設定を開く";
    case T::keepRecording: return "録音を続ける";
    case T::stopRecording: return "録音を停止";
    case T::markStandalone: return "単独にする";
    case T::markContinuation: return "続きにする";
  }
  return "";
}

const char* symbolName(Notice::Kind kind) {
  using K = Notice::Kind;
  switch (kind) {
    case K::micSuspended: return "mic.slash";
    case K::systemAudio: return "speaker.slash";
    case K::autoStop: return "moon.zzz";
    case K::continuation: return "link";
    case K::diskSpace: return "internaldrive";
    case K::stop: return "stop.circle";
    case K::meetingDetection: return "bell.slash";
    case K::storeRecovery: return "externaldrive.badge.exclamationmark";
    case K::error: return "exclamationmark.triangle";
    case K::signInAttention: return "person.crop.circle.badge.exclamationmark";
  }
  return "";
}

const char* colorName(Notice::Severity severity, Placement placement) {
  // Tested before the severity, so each severity gets the same color name on the HUD.
  if (placement == Placement::hud) return "hud";
  switch (severity) {
    case Notice::Severity::info: return "secondary";
    case Notice::Severity::warning: return "orange";
    case Notice::Severity::error: return "red";
  }
  return "secondary";
}

std::set<Notice::Kind> mainWindowKinds() {
  using K = Notice::Kind;
  // continuation is in both this set and the live one, while meetingDetection is in neither, so a
  // stack filtered by either set leaves it out.
  return {K::stop, K::continuation, K::storeRecovery, K::error, K::signInAttention};
}

std::set<Notice::Kind> liveScreenKinds() {
  using K = Notice::Kind;
  return {K::micSuspended, K::systemAudio, K::autoStop, K::continuation, K::diskSpace};
}

}  // namespace ostrel::NoticeStack
