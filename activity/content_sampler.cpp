#include "activity/content_sampler.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "activity/activity_environment.h"
#include "activity/capture_timeout.h"
#include "platform/concurrency/thread_pool.h"
#include "platform/log/logger.h"
#include "platform/qt/awaitables.h"
#include "platform/settings/defaults_store.h"
#include "platform/text/graphemes.h"

namespace ostrel {

namespace x11 = platform::x11;
namespace ocr = platform::ocr;

namespace {

const platform::log::Logger& contentSamplerLog() {
  static const platform::log::Logger instance("ContentSampler");
  return instance;
}

// Window listing and screenshots: a stalled call holds one thread until it returns.
platform::ThreadPool& capturePool() {
  static platform::ThreadPool pool("activity.capture", 2, 5);
  return pool;
}

// Recognition costs seconds of CPU for a large window; one at a time, at low priority.
platform::ThreadPool& recognitionPool() {
  static platform::ThreadPool pool("activity.ocr", 1, 5);
  return pool;
}

std::string milliseconds(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", value);
  return text;
}

const char* boolText(bool value) { return value ? "true" : "false"; }

}  // namespace

std::pair<int, int> capturePixelSize(double width, double height, double scale, int maxDimension) {
  double w = width * scale;
  if (!(w > 0)) return {0, 0};
  double h = height * scale;
  if (!(h > 0)) return {0, 0};
  double larger = std::max(w, h);
  if (larger > maxDimension) {
    double factor = maxDimension / larger;
    w *= factor;
    h *= factor;
  }
  return {static_cast<int>(std::trunc(w)), static_cast<int>(std::trunc(h))};
}

double SystemContentProvider::setting(const char* key, double fallback) const {
  double value = defaults_ ? defaults_->doubleForKey(key) : 0;
  return effectiveTimeout(value, fallback);
}

std::vector<std::string> SystemContentProvider::orderedLines(std::vector<ocr::TextObservation> observations) {
  std::stable_sort(observations.begin(), observations.end(), [](const auto& a, const auto& b) {
    return a.box.y + a.box.height / 2 > b.box.y + b.box.height / 2;
  });
  std::vector<std::string> lines;
  for (const auto& observation : observations) {
    if (observation.candidates.empty()) continue;
    lines.push_back(observation.candidates.front());
  }
  return lines;
}

QCoro::Task<platform::Result<std::optional<x11::CapturableWindow>, SystemContentProvider::Failure>>
SystemContentProvider::findWindow(std::uint32_t windowID, bool onScreenOnly) {
  platform::Nanos start = clock_.now(platform::ClockKind::uptime);
  double timeout = setting(kEnumerationTimeoutKey, kDefaultEnumerationTimeout);
  auto capture = capture_;
  auto listing = withTimeout(clock_, capturePool(), timeout, [capture, onScreenOnly] {
    return capture->shareableWindows(onScreenOnly);
  });
  auto listed = co_await listing;
  if (!listed) {
    contentSamplerLog().error(std::string("activity capture reason=enumerationTimeout onScreen=") + boolText(onScreenOnly));
    co_return platform::fail(Failure{ContentFailureReason::enumerationTimeout});
  }
  if (!*listed) {
    contentSamplerLog().error(std::string("activity capture reason=enumerationThrow onScreen=") + boolText(onScreenOnly) +
                   " error=" + listed->error().description);
    co_return platform::fail(Failure{ContentFailureReason::enumerationError});
  }
  const std::vector<x11::CapturableWindow>& windows = listed->value();
  double elapsed = platform::toSeconds(clock_.now(platform::ClockKind::uptime) - start) * 1000.0;
  contentSamplerLog().notice("activity capture enumeration durationMs=" + milliseconds(elapsed) + " onScreen=" +
                  boolText(onScreenOnly) + " count=" + std::to_string(windows.size()));
  for (const x11::CapturableWindow& window : windows) {
    if (window.windowID == windowID) co_return std::optional<x11::CapturableWindow>(window);
  }
  co_return std::optional<x11::CapturableWindow>();
}

QCoro::Task<platform::Result<std::optional<x11::CapturableWindow>, SystemContentProvider::Failure>>
SystemContentProvider::resolveWindow(std::uint32_t windowID) {
  auto onScreen = findWindow(windowID, true);
  auto found = co_await onScreen;
  if (!found || *found) co_return found;
  contentSamplerLog().notice("activity capture reason=windowIDNotFoundOnScreen fallback=offscreenEnumeration");
  auto everywhere = findWindow(windowID, false);
  auto again = co_await everywhere;
  if (!again || *again) co_return again;
  contentSamplerLog().notice("activity capture reason=windowIDNotFoundAfterFallback");
  co_return again;
}

QCoro::Task<platform::Result<std::optional<platform::PixelImage>, SystemContentProvider::Failure>>
SystemContentProvider::captureWindowImage(std::uint32_t windowID) {
  auto resolving = resolveWindow(windowID);
  auto window = co_await resolving;
  if (!window) co_return platform::fail(window.error());
  if (!*window) co_return std::optional<platform::PixelImage>();
  const x11::CapturableWindow& found = **window;
  std::pair<int, int> size = capturePixelSize(found.width, found.height, found.scale, kMaxDimension);
  double timeout = setting(kCaptureTimeoutKey, kDefaultCaptureTimeout);
  auto capture = capture_;
  auto shooting = withTimeout(clock_, capturePool(), timeout, [capture, windowID, size] {
    return capture->image(windowID, size.first, size.second);
  });
  auto shot = co_await shooting;
  if (!shot) {
    contentSamplerLog().error("activity capture reason=captureTimeout");
    co_return platform::fail(Failure{ContentFailureReason::captureTimeout});
  }
  if (!*shot) {
    contentSamplerLog().error("activity capture reason=captureThrow error=" + shot->error().description);
    co_return platform::fail(Failure{ContentFailureReason::captureError});
  }
  co_return std::optional<platform::PixelImage>(std::move(shot->value()));
}

QCoro::Task<ContentCaptureOutcome> SystemContentProvider::captureContent(std::uint32_t windowID) {
  platform::Nanos start = clock_.now(platform::ClockKind::uptime);
  auto sinceStart = [this, start] {
    return static_cast<double>((clock_.now(platform::ClockKind::uptime) - start).count()) / 1e6;
  };
  if (!capture_ || !recognizer_) co_return ContentCaptureOutcome{std::nullopt, ContentFailureReason::captureError,
                                                                 sinceStart()};
  platform::Result<std::optional<platform::PixelImage>, Failure> image = platform::fail(Failure{});
  try {
    auto capturing = captureWindowImage(windowID);
    image = co_await capturing;
  } catch (...) {
    image = platform::fail(Failure{ContentFailureReason::captureError});
  }
  if (!image) co_return ContentCaptureOutcome{std::nullopt, image.error().reason, sinceStart()};
  if (!*image) co_return ContentCaptureOutcome{std::nullopt, ContentFailureReason::windowNotFound, sinceStart()};
  double elapsed = sinceStart();

  auto recognizer = recognizer_;
  auto recognizing = platform::runOn(recognitionPool(), [recognizer, picture = std::move(**image)] {
    return recognizer->recognize(picture, {"ja-JP", "en-US"});
  });
  auto observations = co_await recognizing;
  if (!observations) {
    contentSamplerLog().error("activity capture reason=ocrThrow error=" + observations.error().description);
    co_return ContentCaptureOutcome{std::nullopt, ContentFailureReason::ocrError, elapsed};
  }
  std::vector<std::string> lines = orderedLines(std::move(*observations));
  if (lines.empty()) {
    contentSamplerLog().notice("activity capture reason=ocrZeroLines");
    co_return ContentCaptureOutcome{std::nullopt, ContentFailureReason::ocrEmpty, elapsed};
  }
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) text += "\n";
    text += lines[i];
  }
  co_return ContentCaptureOutcome{ContentCapture{std::move(text)}, std::nullopt, elapsed};
}

QCoro::Task<ContentCaptureOutcome> ContentSampler::capture(std::uint32_t windowID) const {
  auto capturing = provider_->captureContent(windowID);
  ContentCaptureOutcome outcome = co_await capturing;
  if (outcome.captureDurationMs) {
    contentSamplerLog().notice("activity capture durationMs=" + milliseconds(*outcome.captureDurationMs) +
                    " reason=" + (outcome.reason ? rawValue(*outcome.reason) : "ok"));
  }
  co_return outcome;
}

QCoro::Task<ActivitySample> ContentSampler::enrich(ActivitySample sample) const {
  if (!sample.windowID || !provider_) {
    sample.signals = extractSignals(sample.title, "");
    if (!sample.reason) sample.reason = ContentFailureReason::unknown;
    co_return sample;
  }
  auto capturing = capture(*sample.windowID);
  ContentCaptureOutcome outcome = co_await capturing;
  sample.captureDurationMs = outcome.captureDurationMs;
  if (outcome.capture) {
    const std::string& full = outcome.capture->text;
    sample.reason.reset();
    sample.content = truncatedContent(full, kContentLimit);
    sample.source = ContentSource::ocr;
    sample.hash = contentHash(*sample.content);
    sample.rawCharCount = static_cast<std::int64_t>(platform::text::Graphemes::count(full));
    sample.signals = extractSignals(sample.title, full);
  } else {
    sample.signals = extractSignals(sample.title, "");
    sample.reason = refinedReason(outcome.reason.value_or(ContentFailureReason::unknown), sample.title);
  }
  co_return sample;
}

}  // namespace ostrel
