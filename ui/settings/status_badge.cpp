/*
 * Turns a badge into the string-keyed map that QML reads, with its tone and size spelled as
 * lowercase names.
 */
#include "ui/settings/status_badge.h"

#include <QString>

namespace ostrel {

std::string_view StatusBadge::toneName(Tone tone) {
  switch (tone) {
    case Tone::neutral: return "neutral";
    case Tone::info: return "info";
    case Tone::active: return "active";
    case Tone::warning: return "warning";
    case Tone::danger: return "danger";
  }
  // Reached only by a value that is none of the enumerators, for example one cast from an integer.
  return "neutral";
}

std::string_view StatusBadge::sizeName(Size size) { return size == Size::compact ? "compact" : "regular"; }

QVariantMap StatusBadge::toVariant() const {
  // A string_view does not promise a terminator, so each name is passed with its length.
  return {{QStringLiteral("text"), QString::fromStdString(text)},
          {QStringLiteral("tone"), QString::fromUtf8(toneName(tone).data(), static_cast<int>(toneName(tone).size()))},
          {QStringLiteral("size"), QString::fromUtf8(sizeName(size).data(), static_cast<int>(sizeName(size).size()))},
          {QStringLiteral("showsProgress"), showsProgress}};
}

}  // namespace ostrel
