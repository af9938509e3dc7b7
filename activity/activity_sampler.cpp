#include "activity/activity_sampler.h"

#include <cstdio>

#include "platform/log/logger.h"
#include "platform/text/utf8.h"
#include "platform/text/whitespace.h"

namespace ostrel {

namespace x11 = platform::x11;

namespace {

const platform::log::Logger& activitySamplerLog() {
  static const platform::log::Logger instance("ActivitySampler");
  return instance;
}

std::string formatted(const char* format, double a, double b, unsigned c) {
  char line[160];
  std::snprintf(line, sizeof line, format, a, b, c);
  return line;
}

}  // namespace

std::string validUtf8(const std::string& bytes) {
  if (platform::text::Utf8::isValid(bytes)) return bytes;
  return platform::text::Utf8::encode(platform::text::Utf8::decode(bytes));
}

std::optional<SystemFrontmostProvider::ValidWindow> SystemFrontmostProvider::validWindow(const x11::WindowEntry& entry,
                                                                                        std::int32_t pid) {
  if (!entry.ownerPID || *entry.ownerPID != pid) return std::nullopt;
  if (entry.layer != 0) return std::nullopt;
  ValidWindow window;
  window.windowID = entry.number;
  if (entry.alpha && *entry.alpha <= 0) {
    activitySamplerLog().notice("activity pickFrontWindow skipped reason=alphaZero windowID=" + std::to_string(entry.number));
    return std::nullopt;
  }
  if (entry.bounds) {
    if (entry.bounds->width < 100 || entry.bounds->height < 100) {
      activitySamplerLog().notice(formatted("activity pickFrontWindow skipped reason=tooSmall size=%fx%f windowID=%u",
                                entry.bounds->width, entry.bounds->height, entry.number));
      return std::nullopt;
    }
    window.bounds = entry.bounds;
  }
  // Only a name the window server withheld tells that window details are kept from us; a
  // window without a name is common and tells nothing.
  window.nameKeyMissing = entry.nameRefused;
  if (entry.name) {
    std::string trimmed = platform::text::trimWhitespace(validUtf8(*entry.name));
    if (!trimmed.empty()) window.title = std::move(trimmed);
  }
  return window;
}

std::optional<SystemFrontmostProvider::ValidWindow> SystemFrontmostProvider::pickFrontWindow(
    const std::vector<x11::WindowEntry>& list, std::int32_t pid) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    std::optional<ValidWindow> candidate = validWindow(list[i], pid);
    if (!candidate) continue;
    if (candidate->title) return candidate;
    for (std::size_t j = i + 1; j < list.size(); ++j) {
      std::optional<ValidWindow> behind = validWindow(list[j], pid);
      if (!behind) continue;
      if (behind->title && candidate->bounds && behind->bounds && behind->bounds->contains(*candidate->bounds) &&
          candidate->bounds->width * candidate->bounds->height < behind->bounds->width * behind->bounds->height) {
        activitySamplerLog().notice("activity pickFrontWindow skipped reason=untitledOverlay windowID=" +
                        std::to_string(candidate->windowID) + " behindWindowID=" + std::to_string(behind->windowID));
        return behind;
      }
      break;
    }
    return candidate;
  }
  return std::nullopt;
}

std::optional<SystemFrontmostProvider::ValidWindow> SystemFrontmostProvider::frontWindow(std::int32_t pid) {
  auto list = windows_->windowList(x11::kOnScreenOnly | x11::kExcludeDesktopElements);
  if (!list) {
    activitySamplerLog().notice("activity frontWindow reason=windowListUnavailable");
    return std::nullopt;
  }
  if (auto window = pickFrontWindow(*list, pid)) {
    if (window->nameKeyMissing) activitySamplerLog().notice("activity frontWindow nameKeyMissing=true");
    return window;
  }
  bool owned = false;
  for (const x11::WindowEntry& entry : *list) owned = owned || (entry.ownerPID && *entry.ownerPID == pid);
  activitySamplerLog().notice(std::string("activity frontWindow reason=") + (owned ? "onlyNonZeroLayer" : "noWindow"));
  auto all = windows_->windowList(x11::kExcludeDesktopElements);
  if (!all) return std::nullopt;
  for (const x11::WindowEntry& entry : *all) {
    if (auto window = validWindow(entry, pid)) {
      activitySamplerLog().notice("activity frontWindow reason=foundViaFallback");
      if (window->nameKeyMissing) activitySamplerLog().notice("activity frontWindow nameKeyMissing=true");
      return window;
    }
  }
  return std::nullopt;
}

std::optional<ActivitySnapshot> SystemFrontmostProvider::snapshot() {
  if (!windows_) return std::nullopt;
  auto app = windows_->frontmostApplication();
  if (!app) return std::nullopt;
  ActivitySnapshot snapshot;
  if (app->localizedName) snapshot.app = validUtf8(*app->localizedName);
  else if (app->bundleIdentifier) snapshot.app = validUtf8(*app->bundleIdentifier);
  else snapshot.app = "Unknown";
  snapshot.bundleID = app->bundleIdentifier ? validUtf8(*app->bundleIdentifier) : std::string();
  if (access_ && access_->preflight()) {
    if (auto window = frontWindow(app->pid)) {
      snapshot.title = window->title;
      snapshot.windowID = window->windowID;
      snapshot.nameKeyMissing = window->nameKeyMissing;
    }
  }
  return snapshot;
}

const std::set<std::string>& ActivitySampler::alwaysExcludedBundleIDs() {
  static const std::set<std::string> ids{"com.apple.loginwindow"};
  return ids;
}

std::optional<ActivitySample> ActivitySampler::sample(const std::set<std::string>& excluding) {
  if (!p_.provider) return std::nullopt;
  auto snapshot = p_.provider->snapshot();
  if (!snapshot) return std::nullopt;
  if (excluding.count(snapshot->bundleID) || alwaysExcludedBundleIDs().count(snapshot->bundleID)) return std::nullopt;
  ActivitySample sample;
  sample.timestamp = p_.now();
  sample.app = snapshot->app;
  sample.bundleID = snapshot->bundleID;
  sample.title = snapshot->title.value_or(std::string());
  sample.windowID = snapshot->windowID;
  sample.idle = p_.idleSeconds() >= kIdleSeconds;
  sample.recording = p_.isRecording ? p_.isRecording() : false;
  sample.appVersion = p_.appVersion ? p_.appVersion() : std::nullopt;
  sample.nameKeyMissing = snapshot->nameKeyMissing;
  if (!snapshot->windowID) {
    bool permitted = p_.access && p_.access->preflight();
    sample.reason = permitted ? ContentFailureReason::noWindow : ContentFailureReason::noPermission;
  }
  return sample;
}

}  // namespace ostrel
