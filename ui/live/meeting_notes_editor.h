#pragma once

#include <QObject>
#include <QString>

#include <cstddef>
#include <string>

#include "ui/live/live_recorder.h"

namespace ostrel {

// The meeting notes of the recording in progress: every change goes to the recorder, which
// saves them shortly after the typing stops. The editor counts UTF-16 units against the
// summary's limit and never cuts the text.
class MeetingNotesEditor : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY changed)
  Q_PROPERTY(bool showsPlaceholder READ showsPlaceholder NOTIFY changed)
  Q_PROPERTY(QString counterText READ counterText NOTIFY changed)
  Q_PROPERTY(bool overLimit READ overLimit NOTIFY changed)

 public:
  static constexpr std::size_t kLimit = 4000;

  explicit MeetingNotesEditor(LiveRecorder& recorder, QObject* parent = nullptr);

  // The number of UTF-16 code units.
  static std::size_t length(const QString& text) { return static_cast<std::size_t>(text.size()); }
  // "1,234 / 4,000" with the locale's digit grouping.
  static QString counterText(std::size_t length);

  // The editor comes on screen: the recorder's notes are loaded (a change like any other).
  Q_INVOKABLE void appear();

  QString text() const { return text_; }
  void setText(const QString& text);
  bool showsPlaceholder() const { return text_.isEmpty(); }
  QString counterText() const { return counterText(length(text_)); }
  bool overLimit() const { return length(text_) > kLimit; }

 Q_SIGNALS:
  void changed();

 private:
  LiveRecorder& recorder_;
  QString text_;
};

namespace MeetingNotesTexts {
inline constexpr const char* kTitle = "会議メモ";
inline constexpr const char* kPlaceholder = "決定事項・ToDo・言い直しの訂正など";
inline constexpr const char* kCaption = "このメモは要約に反映されます（決定事項・ToDo・固有名詞の補足に）";
inline constexpr const char* kOverLimit = "上限を超えた分は要約に反映されません。";
}  // namespace MeetingNotesTexts

}  // namespace ostrel
