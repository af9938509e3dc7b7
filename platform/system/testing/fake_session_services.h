#pragma once

#include <QString>

#include <chrono>
#include <memory>

namespace platform::system::testing {

// logind on the private system bus, served from a thread of its own so that the code
// under test may call it with blocking calls from the main thread. Serves the Manager
// (GetSessionByPID, Inhibit returning a pipe, PrepareForSleep, PrepareForShutdown) and one
// Session with LockedHint.
class FakeLogind {
 public:
  explicit FakeLogind(bool lockedHint = false);
  ~FakeLogind();

  bool registered() const;
  void setLockedHint(bool locked);
  // Makes GetSessionByPID answer only after this long, like a logind that is slow to answer.
  void setAnswerDelay(std::chrono::milliseconds delay);
  void prepareForSleep(bool start);
  void prepareForShutdown(bool start);
  // The same signals from a connection that does not own the name.
  void spoofLockedHint(bool locked);
  void spoofPrepareForSleep(bool start);
  // Inhibit calls for one kind of lock ("sleep", "shutdown").
  int inhibitCalls(const QString& what = QStringLiteral("sleep")) const;
  // True while some process still holds the write end of an inhibitor pipe of that kind.
  bool inhibitorHeld(const QString& what = QStringLiteral("sleep")) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// org.freedesktop.ScreenSaver on the session bus, served from a thread of its own.
class FakeScreenSaver {
 public:
  explicit FakeScreenSaver(bool active = false);
  ~FakeScreenSaver();

  bool registered() const;
  void setActive(bool active);
  void spoofActive(bool active);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::system::testing
