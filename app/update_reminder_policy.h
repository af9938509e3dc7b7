#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/core/date.h"

namespace ostrel {

// When an available update is announced with our own notification: never for a check the
// user started, never while the recorder is busy, and the same build at most once per
// 86,400 s. Pure.
namespace UpdateReminderPolicy {

inline constexpr double kRepeatSeconds = 86400;

struct PendingUpdate {
  std::string displayVersion;
  std::string build;
  bool operator==(const PendingUpdate&) const = default;
};

struct LastNotified {
  std::string build;
  platform::Date at;
  bool operator==(const LastNotified&) const = default;
};

struct State {
  std::optional<PendingUpdate> pending;
  bool notifyEligible = false;
  bool installing = false;
  std::optional<LastNotified> lastNotified;
  bool operator==(const State&) const = default;
};

enum class Choice { skip, dismiss, install };

struct Event {
  enum class Kind { found, userChoice, cycleFinished, notified, notFound };
  Kind kind = Kind::notFound;
  PendingUpdate update;
  bool userInitiated = false;
  Choice choice = Choice::dismiss;
  bool failed = false;
  platform::Date at;
  bool operator==(const Event&) const = default;

  static Event found(PendingUpdate u, bool userInitiated);
  static Event userChoice(Choice c);
  static Event cycleFinished(bool failed);
  static Event notified(platform::Date at);
  static Event notFound();
};

State reduce(State state, const Event& event);
bool shouldNotify(const State& state, bool isBusy, platform::Date now);

// Runs of digits compare by their numeric value ("10" after "9"), everything else by code
// unit; no locale. Negative, zero or positive like strcmp.
int compareNumerically(std::string_view a, std::string_view b);

// The framework's choice code (0 skip, 1 install, 2 dismiss); none for any other code.
std::optional<Choice> choiceFromCode(int code);

}  // namespace UpdateReminderPolicy

}  // namespace ostrel
