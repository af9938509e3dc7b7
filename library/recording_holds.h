#pragma once

#include <QObject>

#include <array>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <set>
#include <string>

namespace ostrel {

// The kinds of work that hold a stored recording.
enum class HoldKind { transcribing, trimming, diarizing, summarizing, merging, exporting, transcoding };
inline constexpr std::size_t kHoldKindCount = static_cast<std::size_t>(HoldKind::transcoding) + 1;

// The stored recordings that work holds, by its kind: the recorder's final transcription,
// trims, speaker labels and summaries, and the library's merges, exports and transcodes. The
// screens show them busy, other work waits for them, and the library keeps their folders from
// being deleted. Lives on the main thread. Every screen that shows them redraws them
// together, so one signal serves every kind.
class RecordingHolds : public QObject {
  Q_OBJECT

 public:
  using Edit = std::function<void(std::set<std::string>&)>;

  using QObject::QObject;

  const std::set<std::string>& ids(HoldKind kind) const { return ids_[index(kind)]; }
  // Whether work of any kind holds the recording, or work of one of `kinds`.
  bool holds(const std::string& recordingID) const;
  bool holds(const std::string& recordingID, std::initializer_list<HoldKind> kinds) const;

  // Notifies on a real change.
  void set(HoldKind kind, std::set<std::string> ids);
  // Edits in place and always notifies.
  void edit(HoldKind kind, const Edit& fn);

 Q_SIGNALS:
  void changed();

 private:
  static constexpr std::size_t index(HoldKind kind) { return static_cast<std::size_t>(kind); }

  std::array<std::set<std::string>, kHoldKindCount> ids_;
};

}  // namespace ostrel
