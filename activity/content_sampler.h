#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

#include "activity/activity_records.h"
#include "platform/clock/clock.h"
#include "platform/ocr/text_recognizer.h"
#include "platform/x11/window_system.h"

namespace platform {
class DefaultsStore;
}

namespace ostrel {

// "sha256:" and the first 8 bytes of the SHA-256 of the text's UTF-8, in lower-case hex;
// empty for an empty text.
std::string contentHash(std::string_view text);

// The first occurrence of each string (canonically equivalent texts are one), at most
// `limit` of them.
std::vector<std::string> firstUnique(const std::vector<std::string>& items, std::size_t limit);

// The first `count` user-perceived characters of a text.
std::string prefixCharacters(std::string_view text, std::size_t count);

struct ContentCapture {
  std::string text;
  bool operator==(const ContentCapture&) const = default;
};

struct ContentCaptureOutcome {
  std::optional<ContentCapture> capture;
  std::optional<ContentFailureReason> reason;
  std::optional<double> captureDurationMs;
  bool operator==(const ContentCaptureOutcome&) const = default;
};

// The text of one window. Never fails: every failure comes back inside the outcome.
class ContentProvider {
 public:
  virtual ~ContentProvider() = default;
  virtual QCoro::Task<ContentCaptureOutcome> captureContent(std::uint32_t windowID) = 0;
};

// The image of the window from the window server, its lines from the text recogniser.
// Listing and capture run under time-outs on worker threads, recognition on a worker of
// its own; the awaiting task resumes on the main thread.
class SystemContentProvider : public ContentProvider {
 public:
  static constexpr int kMaxDimension = 1920;

  // `defaults` (may be null) holds the two time-out settings, read on the main thread at
  // every use.
  SystemContentProvider(std::shared_ptr<platform::x11::WindowCapture> capture,
                        std::shared_ptr<platform::ocr::TextRecognizer> recognizer, platform::Clock& clock,
                        platform::DefaultsStore* defaults)
      : capture_(std::move(capture)), recognizer_(std::move(recognizer)), clock_(clock), defaults_(defaults) {}

  QCoro::Task<ContentCaptureOutcome> captureContent(std::uint32_t windowID) override;

  // The lines top to bottom, each its best candidate, as the recogniser wrote them.
  static std::vector<std::string> orderedLines(std::vector<platform::ocr::TextObservation> observations);

 private:
  struct Failure {
    ContentFailureReason reason;
  };
  QCoro::Task<platform::Result<std::optional<platform::x11::CapturableWindow>, Failure>> findWindow(
      std::uint32_t windowID, bool onScreenOnly);
  QCoro::Task<platform::Result<std::optional<platform::x11::CapturableWindow>, Failure>> resolveWindow(
      std::uint32_t windowID);
  QCoro::Task<platform::Result<std::optional<platform::PixelImage>, Failure>> captureWindowImage(
      std::uint32_t windowID);
  double setting(const char* key, double fallback) const;

  std::shared_ptr<platform::x11::WindowCapture> capture_;
  std::shared_ptr<platform::ocr::TextRecognizer> recognizer_;
  platform::Clock& clock_;
  platform::DefaultsStore* defaults_;
};

// The pixel size of a screenshot: points times scale, the longer side at most
// `maxDimension`, cut toward zero; 0 × 0 when either side is not positive.
std::pair<int, int> capturePixelSize(double width, double height, double scale, int maxDimension);

// Text capture of the window an activity sample names, and the pure text steps applied to
// what it recognises.
class ContentSampler {
 public:
  explicit ContentSampler(std::shared_ptr<ContentProvider> provider) : provider_(std::move(provider)) {}

  // The sample with its content fields filled in from a capture of its window.
  QCoro::Task<ActivitySample> enrich(ActivitySample sample) const;
  QCoro::Task<ContentCaptureOutcome> capture(std::uint32_t windowID) const;

  static constexpr std::size_t kSignalLimit = 5;
  static constexpr std::size_t kContentLimit = 600;

  // URL domains and paths, file paths and folders in the title and text; nothing when all
  // four lists come out empty.
  static std::optional<ActivitySignals> extractSignals(std::string_view title, std::string_view text);
  // At most `limit` characters, cut at line boundaries.
  static std::string truncatedContent(std::string_view text, std::size_t limit);
  // No text under a blank title is told apart from no text under a titled window.
  static ContentFailureReason refinedReason(ContentFailureReason reason, std::string_view title);

 private:
  std::shared_ptr<ContentProvider> provider_;
};

}  // namespace ostrel
