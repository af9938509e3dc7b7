#pragma once

#include <QObject>
#include <QString>

#include <map>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include <functional>
#include "transcription/live/live_transcript.h"
#include "ui/live/live_recorder.h"

namespace ostrel {

// "AI 用コピー": copies the transcript so far as Markdown, with a confirmation for 1.5 s.
class LiveAICopyButton : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool enabled READ enabled NOTIFY changed)
  Q_PROPERTY(bool copied READ copied NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString systemImage READ systemImage NOTIFY changed)
  Q_PROPERTY(QString help READ help CONSTANT)

 public:
  static constexpr double kFeedbackSeconds = 1.5;
  // Clears the clipboard and puts one item of plain text on it.
  using ClipboardWriter = std::function<void(const std::string&)>;

  LiveAICopyButton(LiveRecorder& recorder, ClipboardWriter writer, platform::Clock& clock, QObject* parent = nullptr);

  // The desktop clipboard of the running application.
  static ClipboardWriter systemClipboard();

  // A committed entry, or a volatile text with a visible character.
  static bool hasContent(const std::vector<LiveTranscriptEntry>& committed,
                         const std::map<TranscriptChannel, std::string>& volatileByChannel);

  bool enabled() const;
  bool copied() const { return copied_; }
  QString title() const;
  QString systemImage() const;
  QString help() const;

  Q_INVOKABLE void copy();

 Q_SIGNALS:
  void changed();

 private:
  void setCopied(bool value);

  LiveRecorder& recorder_;
  ClipboardWriter writer_;
  platform::Clock& clock_;
  bool copied_ = false;
};

}  // namespace ostrel
