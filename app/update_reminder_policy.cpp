/*
 * Builds reminder events, folds them one at a time into a state value, and decides from that state
 * whether an update may be announced now. Nothing here keeps state or reads a clock: the caller
 * holds the State and passes the time in. After announcing, the caller has to feed back a notified
 * event, or the same build would qualify again at once.
 */
#include "app/update_reminder_policy.h"

#include <cctype>

namespace ostrel::UpdateReminderPolicy {

Event Event::found(PendingUpdate u, bool userInitiated) {
  Event e;
  e.kind = Kind::found;
  e.update = std::move(u);
  e.userInitiated = userInitiated;
  return e;
}
Event Event::userChoice(Choice c) {
  Event e;
  e.kind = Kind::userChoice;
  e.choice = c;
  return e;
}
Event Event::cycleFinished(bool failed) {
  Event e;
  e.kind = Kind::cycleFinished;
  e.failed = failed;
  return e;
}
Event Event::notified(platform::Date at) {
  Event e;
  e.kind = Kind::notified;
  e.at = at;
  return e;
}
Event Event::notFound() { return Event{}; }

State reduce(State s, const Event& e) {
  switch (e.kind) {
    case Event::Kind::found:
      // lastNotified is left alone here, so finding the same build again does not restart its
      // waiting time.
      s.pending = e.update;
      s.notifyEligible = !e.userInitiated;
      s.installing = false;
      break;
    case Event::Kind::userChoice:
      if (e.choice == Choice::skip) {
        s.pending.reset();
        s.notifyEligible = false;
      } else if (e.choice == Choice::install) {
        s.notifyEligible = false;
        s.installing = true;
      }
      break;
    case Event::Kind::cycleFinished:
      // Without an install under way the end of a cycle changes nothing, so a dismissed update
      // stays pending. A failed install stays pending too, but notifyEligible remains false until
      // the next found event.
      if (s.installing) {
        if (!e.failed) s.pending.reset();
        s.installing = false;
      }
      break;
    case Event::Kind::notified:
      if (s.pending) s.lastNotified = LastNotified{s.pending->build, e.at};
      break;
    case Event::Kind::notFound:
      s.pending.reset();
      s.notifyEligible = false;
      s.installing = false;
      break;
  }
  return s;
}

int compareNumerically(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      size_t si = i, sj = j;
      while (si < a.size() && a[si] == '0') ++si;
      while (sj < b.size() && b[sj] == '0') ++sj;
      size_t ei = si, ej = sj;
      while (ei < a.size() && digit(a[ei])) ++ei;
      while (ej < b.size() && digit(b[ej])) ++ej;
      // With leading zeros skipped, the longer run is the larger number, so no integer can
      // overflow: "1.9" against "1.10" compares lengths 1 and 2 and gives -1.
      if (ei - si != ej - sj) return ei - si < ej - sj ? -1 : 1;
      int c = a.substr(si, ei - si).compare(b.substr(sj, ej - sj));
      if (c != 0) return c < 0 ? -1 : 1;
      i = ei;
      j = ej;
      continue;
    }
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
    ++i;
    ++j;
  }
  if (i == a.size() && j == b.size()) return 0;
  return i == a.size() ? -1 : 1;
}

bool shouldNotify(const State& s, bool isBusy, platform::Date now) {
  if (!s.pending || !s.notifyEligible || isBusy) return false;
  if (!s.lastNotified) return true;
  // A higher build skips the wait; an equal or lower one is held back for the full interval.
  if (compareNumerically(s.pending->build, s.lastNotified->build) > 0) return true;
  return now.secondsSince(s.lastNotified->at) >= kRepeatSeconds;
}

std::optional<Choice> choiceFromCode(int code) {
  switch (code) {
    case 0: return Choice::skip;
    case 1: return Choice::install;
    case 2: return Choice::dismiss;
    default: return std::nullopt;
  }
}

}  // namespace ostrel::UpdateReminderPolicy
