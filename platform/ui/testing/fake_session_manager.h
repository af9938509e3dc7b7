#pragma once

#include <memory>
#include <string>

namespace platform::ui::testing {

// An X session manager (XSMP over ICE) served from a thread of its own. A program started
// with address() in SESSION_MANAGER registers with it; endSession() logs the user out the
// way a desktop's session manager does: it asks every client to save itself for the end of
// the session (global and local, shutdown, any interaction) and sends Die to each that
// reports done.
class FakeSessionManager {
 public:
  FakeSessionManager();
  ~FakeSessionManager();

  bool listening() const;
  // What SESSION_MANAGER holds for a client of this manager.
  std::string address() const;
  int registeredClients() const;
  void endSession();
  // Asks every client to save its state while the session goes on (a desktop's "save
  // session"): no shutdown, no interaction, no Die.
  void checkpoint();
  // Clients that reported the save done, and those of them that reported it failed.
  int savesDone() const;
  int savesFailed() const;
  // Clients that asked to cancel the end of the session.
  int cancelRequests() const;
  int diesSent() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::ui::testing
