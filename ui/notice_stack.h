#pragma once

#include <QVariantList>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "session/shared/session_notice.h"

namespace ostrel {

// What one notice stack shows of the recorder's sorted notices, and how.
namespace NoticeStack {

enum class Placement { panel, banner, hud };

// The notices in their order, kept to `kinds` when given, then cut to `limit` (a negative
// limit shows none).
std::vector<Notice> visibleNotices(const std::vector<Notice>& sorted, const std::optional<std::set<Notice::Kind>>& kinds,
                                   std::optional<int> limit);

// The rows a stack view draws, one map per notice: "kind", "symbol", "message", "color" and
// "actions" (the button titles, left to right).
QVariantList viewRows(const std::vector<Notice>& visible, Placement placement);
// The action of the button at `index` of the shown notice whose kind has the raw position
// `kind`; none when no such notice or button is shown.
std::optional<Notice::Action> actionAt(const std::vector<Notice>& visible, int kind, int index);

// The button title of an action.
const char* actionLabel(Notice::Action::Type type);
// The symbol name of a kind, as the views look it up.
const char* symbolName(Notice::Kind kind);
// "secondary", "orange" or "red"; "hud" text is white at 70 % whatever the severity.
const char* colorName(Notice::Severity severity, Placement placement);

// The kinds each screen passes.
std::set<Notice::Kind> mainWindowKinds();
std::set<Notice::Kind> liveScreenKinds();

}  // namespace NoticeStack

}  // namespace ostrel
