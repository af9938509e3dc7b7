#pragma once

#include <optional>
#include <string>

namespace platform::ui {
class Pasteboard;
}

namespace ostrel {

// The confirmations shown before a destructive or costly action.
enum class ConfirmationKind { deleteRecording, retranscribe, relabelSpeakers, mergeSpeakers, resummarize, removeTerm };

struct ConfirmationText {
  std::string title;
  std::string message;
  std::string confirmLabel;
  bool operator==(const ConfirmationText&) const = default;
};

// `subject` is the recording's title, or the term's text for removeTerm.
ConfirmationText confirmationText(ConfirmationKind kind, const std::optional<std::string>& subject);

// Clears the pasteboard and writes one item: the plain text, with the HTML beside it when
// given.
void copyToPasteboard(const std::optional<std::string>& html, const std::string& plain,
                      platform::ui::Pasteboard& pasteboard);

}  // namespace ostrel
