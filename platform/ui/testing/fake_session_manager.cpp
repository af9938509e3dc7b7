/*
 * Runs a small X session manager on its own thread and speaks the SMlib and ICE protocols with
 * clients that connect to address(). endSession() and checkpoint() only write a byte into a pipe;
 * serve() polls that pipe, the listeners and the clients together, and the session callbacks run
 * on its thread from within IceProcessMessages(). Results come back through atomic counters.
 * Ending the session means a save request, the client's done message and then Die.
 */
#include "platform/ui/testing/fake_session_manager.h"

#include <X11/SM/SMlib.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

namespace platform::ui::testing {

// The constructor fills the listeners, address and pipe before the thread starts, so serve() reads
// them without a lock. After that the two threads share only the atomics and the pipe, until the
// destructor has joined the thread.
struct FakeSessionManager::Impl {
  // One accepted ICE connection. sms stays null until the client opens the session protocol on it,
  // and closing marks it for removal at the end of a serve() round.
  struct Client {
    IceConn ice = nullptr;
    SmsConn sms = nullptr;
    bool registered = false;
    bool closing = false;
  };

  IceListenObj* listeners = nullptr;
  int listenerCount = 0;
  std::string address;
  // serve() polls the read end [0]; the other thread writes to [1]: e ends the session, c asks for
  // a checkpoint, s only wakes the poll.
  int wake[2] = {-1, -1};
  std::thread thread;
  // Touched by the manager's thread only.
  std::vector<Client> clients;
  // Allocated by SMlib and freed in the destructor, after the join.
  std::vector<char*> clientIDs;
  std::atomic<bool> stop{false};
  std::atomic<int> registered{0};
  std::atomic<int> savesDone{0};
  std::atomic<int> savesFailed{0};
  std::atomic<int> cancelRequests{0};
  std::atomic<int> diesSent{0};
  // Whether the save asked for is the end of the session (the manager's thread only).
  bool ending = false;

  // The result points into the vector, so it holds only until a client is added or erased.
  Client* find(SmsConn sms) {
    auto at = std::find_if(clients.begin(), clients.end(), [&](const Client& c) { return c.sms == sms; });
    return at == clients.end() ? nullptr : &*at;
  }

  static Status newClient(SmsConn sms, SmPointer data, unsigned long* mask, SmsCallbacks* callbacks, char**) {
    auto* self = static_cast<Impl*>(data);
    // The ICE connection was accepted just before; it is the last one without a client.
    for (auto& client : self->clients) {
      if (client.sms == nullptr) {
        client.sms = sms;
        break;
      }
    }
    *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask |
            SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask | SmsSaveYourselfDoneProcMask |
            SmsCloseConnectionProcMask | SmsSetPropertiesProcMask | SmsDeletePropertiesProcMask |
            SmsGetPropertiesProcMask;
    callbacks->register_client = {&Impl::registerClient, self};
    // Granted at once, without making clients take turns.
    callbacks->interact_request = {[](SmsConn sms, SmPointer, int) { SmsInteract(sms); }, self};
    callbacks->interact_done = {[](SmsConn, SmPointer data, Bool cancel) {
                                  // Only counted: a client's wish to cancel the logout does not
                                  // stop it.
                                  if (cancel) ++static_cast<Impl*>(data)->cancelRequests;
                                }, self};
    callbacks->save_yourself_request = {[](SmsConn, SmPointer, int, Bool, int, Bool, Bool) {}, self};
    callbacks->save_yourself_phase2_request = {[](SmsConn sms, SmPointer) { SmsSaveYourselfPhase2(sms); }, self};
    callbacks->save_yourself_done = {&Impl::saveDone, self};
    callbacks->close_connection = {[](SmsConn sms, SmPointer data, int count, char** reasons) {
                                     SmFreeReasons(count, reasons);
                                     auto* self = static_cast<Impl*>(data);
                                     // Only marked, because this runs inside IceProcessMessages()
                                     // for the same connection, which must not be closed under it.
                                     if (Client* client = self->find(sms)) client->closing = true;
                                   }, self};
    callbacks->set_properties = {[](SmsConn, SmPointer, int count, SmProp** props) {
                                   // The properties are not kept, but SMlib hands over both the
                                   // array and its entries, so both are freed.
                                   for (int i = 0; i < count; ++i) SmFreeProperty(props[i]);
                                   std::free(props);
                                 }, self};
    callbacks->delete_properties = {[](SmsConn, SmPointer, int count, char** names) {
                                      for (int i = 0; i < count; ++i) std::free(names[i]);
                                      std::free(names);
                                    }, self};
    callbacks->get_properties = {[](SmsConn sms, SmPointer) { SmsReturnProperties(sms, 0, nullptr); }, self};
    return 1;
  }

  static Status registerClient(SmsConn sms, SmPointer data, char* previousID) {
    auto* self = static_cast<Impl*>(data);
    std::free(previousID);
    char* id = SmsGenerateClientID(sms);
    if (!id) return 0;
    self->clientIDs.push_back(id);
    SmsRegisterClientReply(sms, id);
    if (Client* client = self->find(sms)) client->registered = true;
    ++self->registered;
    return 1;
  }

  static void saveDone(SmsConn sms, SmPointer data, Bool success) {
    auto* self = static_cast<Impl*>(data);
    ++self->savesDone;
    if (!success) ++self->savesFailed;
    // A checkpoint stops here: the client goes on running and gets no Die.
    if (!self->ending) return;
    // Every client is done (there is one): the session ends.
    SmsDie(sms);
    ++self->diesSent;
  }

  // Sets ending before the requests go out, since saveDone() reads it when the answers arrive. A
  // logout lets clients interact with the user, a checkpoint does not.
  void save(bool shutdown) {
    ending = shutdown;
    for (auto& client : clients) {
      if (client.registered) {
        SmsSaveYourself(client.sms, SmSaveBoth, shutdown ? True : False, shutdown ? SmInteractStyleAny : SmInteractStyleNone,
                        False);
      }
    }
  }

  void close(Client& client) {
    // The session layer rests on the ICE connection, so it is cleaned up first; sms is null for a
    // client that connected but never opened a session.
    if (client.sms) SmsCleanUp(client.sms);
    // Without negotiation the connection closes at once instead of asking the other side.
    IceSetShutdownNegotiation(client.ice, False);
    IceCloseConnection(client.ice);
  }

  void serve() {
    while (!stop) {
      // Rebuilt each round in a fixed order: pipe, listeners, clients. With two listeners, client
      // i is at index 3 + i.
      std::vector<pollfd> fds;
      fds.push_back({wake[0], POLLIN, 0});
      for (int i = 0; i < listenerCount; ++i) fds.push_back({IceGetListenConnectionNumber(listeners[i]), POLLIN, 0});
      for (const auto& client : clients) fds.push_back({IceConnectionNumber(client.ice), POLLIN, 0});
      // On a timeout or an error the loop starts over and looks at stop again, at least every 200
      // ms.
      if (::poll(fds.data(), fds.size(), 200) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        char byte = 0;
        if (::read(wake[0], &byte, 1) == 1 && (byte == 'e' || byte == 'c')) save(byte == 'e');
      }
      for (int i = 0; i < listenerCount; ++i) {
        if (!(fds[1 + i].revents & POLLIN)) continue;
        IceAcceptStatus status;
        IceConn ice = IceAcceptConnection(listeners[i], &status);
        if (ice && status == IceAcceptSuccess) clients.push_back({ice});
      }
      // Clients accepted just above have no entry in fds. With two listeners and one earlier
      // client, fds holds 4 entries, so polled is 1 even if clients now holds 2.
      const std::size_t polled = fds.size() - 1 - listenerCount;
      for (std::size_t i = 0; i < polled && i < clients.size(); ++i) {
        if (!(fds[1 + listenerCount + i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const IceProcessMessagesStatus status = IceProcessMessages(clients[i].ice, nullptr, nullptr);
        if (status != IceProcessMessagesSuccess) clients[i].closing = true;
      }
      // Erasing waits until here, because the loop above needs the clients' indexes to match those
      // in fds.
      for (auto at = clients.begin(); at != clients.end();) {
        if (at->closing) {
          close(*at);
          at = clients.erase(at);
        } else {
          ++at;
        }
      }
    }
    for (auto& client : clients) close(client);
    clients.clear();
  }
};

// Each failure returns before the thread is started, which listening() then reports as false. The
// thread comes last, once all it reads is in place.
FakeSessionManager::FakeSessionManager() : impl_(std::make_unique<Impl>()) {
  // A broken client must not end the test through ICE's default handler, which exits.
  IceSetIOErrorHandler([](IceConn) {});
  char error[256] = {};
  if (!SmsInitialize("fake", "1.0", &Impl::newClient, impl_.get(), [](char*) -> Bool { return True; },
                     sizeof(error), error)) {
    return;
  }
  if (!IceListenForConnections(&impl_->listenerCount, &impl_->listeners, sizeof(error), error)) return;
  for (int i = 0; i < impl_->listenerCount; ++i) {
    // No authentication data is set up: every local client is let in.
    IceSetHostBasedAuthProc(impl_->listeners[i], [](char*) -> Bool { return True; });
  }
  char* ids = IceComposeNetworkIdList(impl_->listenerCount, impl_->listeners);
  impl_->address = ids;
  std::free(ids);
  if (::pipe(impl_->wake) != 0) return;
  impl_->thread = std::thread([impl = impl_.get()] { impl->serve(); });
}

FakeSessionManager::~FakeSessionManager() {
  // Set before the byte is written, so the woken thread sees it. The join has to come before the
  // listeners and the pipe are released, as serve() uses them until it returns.
  impl_->stop = true;
  if (impl_->wake[1] >= 0) (void)::write(impl_->wake[1], "s", 1);
  if (impl_->thread.joinable()) impl_->thread.join();
  for (char* id : impl_->clientIDs) std::free(id);
  if (impl_->listeners) IceFreeListenObjs(impl_->listenerCount, impl_->listeners);
  for (int fd : impl_->wake) {
    if (fd >= 0) ::close(fd);
  }
}

bool FakeSessionManager::listening() const { return impl_->thread.joinable(); }
std::string FakeSessionManager::address() const { return impl_->address; }
int FakeSessionManager::registeredClients() const { return impl_->registered; }
// Returns at once; the save and the Die follow on the manager's thread and show in savesDone() and
// diesSent().
void FakeSessionManager::endSession() { (void)::write(impl_->wake[1], "e", 1); }
void FakeSessionManager::checkpoint() { (void)::write(impl_->wake[1], "c", 1); }
int FakeSessionManager::savesDone() const { return impl_->savesDone; }
int FakeSessionManager::savesFailed() const { return impl_->savesFailed; }
int FakeSessionManager::cancelRequests() const { return impl_->cancelRequests; }
int FakeSessionManager::diesSent() const { return impl_->diesSent; }

}  // namespace platform::ui::testing
