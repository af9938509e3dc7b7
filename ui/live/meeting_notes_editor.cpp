/*
 * Holds the notes text for the view, passes each real change on to the recorder and formats the
 * character counter.
 */
#include "ui/live/meeting_notes_editor.h"

#include <QLocale>

namespace ostrel {

MeetingNotesEditor::MeetingNotesEditor(LiveRecorder& recorder, QObject* parent) : QObject(parent), recorder_(recorder) {}

QString MeetingNotesEditor::counterText(std::size_t length) {
  QLocale locale;
  // The C locale writes no digit grouping; the application's texts are Japanese.
  if (locale.language() == QLocale::C) locale = QLocale(QLocale::Japanese, QLocale::Japan);
  return locale.toString(static_cast<qulonglong>(length)) + QStringLiteral(" / ") +
         locale.toString(static_cast<qulonglong>(kLimit));
}

void MeetingNotesEditor::appear() { setText(QString::fromStdString(recorder_.currentMeetingNotes())); }

void MeetingNotesEditor::setText(const QString& text) {
  // Unchanged text ends here, which keeps a bound text field from setting off further rounds of
  // signals. Listeners of changed() run before the recorder gets the text.
  if (text == text_) return;
  text_ = text;
  Q_EMIT changed();
  recorder_.updateMeetingNotes(text_.toStdString());
}

}  // namespace ostrel
