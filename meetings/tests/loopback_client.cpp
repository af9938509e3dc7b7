#include "meetings/tests/loopback_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <utility>

namespace ostrel::testing {

LoopbackClient::LoopbackClient(std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed connect closes the socket and puts fd_ back to -1, the value connected() tests and
  // the destructor skips.
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

LoopbackClient::~LoopbackClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool LoopbackClient::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE could
    // end the whole test process. The kernel may take only part of the bytes, so the loop drops
    // what was sent and goes on with the rest.
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(std::size_t(sent));
  }
  return true;
}

void LoopbackClient::shutdownWrite() { ::shutdown(fd_, SHUT_WR); }

std::string LoopbackClient::readAll(int timeoutMs, bool* closed) {
  std::string out;
  if (closed) *closed = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char buffer[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The cast truncates, so less than one whole millisecond left already counts as expired.
    if (left.count() <= 0) return out;
    pollfd wait{fd_, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the deadline check instead of ending the read,
    // so the wait shrinks with each round.
    if (::poll(&wait, 1, int(left.count())) <= 0) continue;
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    // Zero is an orderly close and a negative result an error such as a reset; both report closed,
    // and bytes read before are still returned.
    if (got <= 0) {
      if (closed) *closed = true;
      return out;
    }
    out.append(buffer, std::size_t(got));
  }
}

std::string exchange(std::uint16_t port, std::string_view request, int timeoutMs) {
  LoopbackClient client(port);
  if (!client.connected() || !client.send(request)) return {};
  return client.readAll(timeoutMs);
}

std::vector<StormAnswer> storm(std::uint16_t port, const std::vector<std::string>& requests, int timeoutMs) {
  using Steady = std::chrono::steady_clock;
  struct Client {
    int fd = -1;
    std::size_t sent = 0;
    bool done = false;
    Steady::time_point began;
  };
  std::vector<StormAnswer> answers(requests.size());
  std::vector<Client> clients(requests.size());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Each closes as soon as it has its answer, as a browser does.
  auto finish = [&](std::size_t i, bool answered) {
    clients[i].done = true;
    // Setting fd to -1 as it is closed keeps a second close from hitting a descriptor number that
    // has since been reused.
    if (clients[i].fd >= 0) ::close(std::exchange(clients[i].fd, -1));
    if (!answered) answers[i].answer.clear();
    answers[i].seconds = std::chrono::duration<double>(Steady::now() - clients[i].began).count();
  };
  for (std::size_t i = 0; i < clients.size(); ++i) {
    Client& client = clients[i];
    client.began = Steady::now();
    client.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // A non-blocking connect normally returns EINPROGRESS, which means it is still under way;
    // other errors finish the client at once with an empty answer.
    if (client.fd < 0 ||
        (::connect(client.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS)) {
      finish(i, false);
    }
  }
  const auto deadline = Steady::now() + std::chrono::milliseconds(timeoutMs);
  std::vector<pollfd> waits;
  std::vector<std::size_t> owners;
  char buffer[65536];
  for (;;) {
    waits.clear();
    // owners runs parallel to waits: entry w of both belongs to the same client, since finished
    // clients leave gaps in the numbering.
    owners.clear();
    for (std::size_t i = 0; i < clients.size(); ++i) {
      if (clients[i].done) continue;
      // POLLOUT also signals that a pending connect has ended, so no separate connect phase is
      // needed; a refused one surfaces as an error from send. An empty request goes straight to
      // waiting for input.
      const bool sending = clients[i].sent < requests[i].size();
      waits.push_back({clients[i].fd, short(sending ? POLLOUT : POLLIN), 0});
      owners.push_back(i);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
    if (waits.empty() || left <= 0) break;
    if (::poll(waits.data(), waits.size(), int(left)) <= 0) continue;
    for (std::size_t w = 0; w < waits.size(); ++w) {
      const std::size_t i = owners[w];
      Client& client = clients[i];
      if (waits[w].revents == 0) continue;
      if (client.sent < requests[i].size()) {
        const ssize_t n = ::send(client.fd, requests[i].data() + client.sent, requests[i].size() - client.sent,
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) client.sent += std::size_t(n);
        else if (n < 0 && errno != EAGAIN && errno != EINTR) finish(i, false);
        continue;
      }
      const ssize_t got = ::recv(client.fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got > 0) {
        answers[i].answer.append(buffer, std::size_t(got));
      } else if (got == 0) {
        finish(i, true);
      } else if (errno != EAGAIN && errno != EINTR) {
        finish(i, false);
      }
    }
  }
  // Clients still open at the deadline lose any partial answer, so a non-empty answer means that
  // the server closed the stream.
  for (std::size_t i = 0; i < clients.size(); ++i) {
    if (!clients[i].done) finish(i, false);
  }
  return answers;
}

std::string httpRequest(const std::string& method, const std::string& path, const std::string& body,
                        const std::vector<std::string>& headers) {
  std::string out = method + " " + path + " HTTP/1.1\r\n";
  for (const auto& header : headers) out += header + "\r\n";
  // Only POST gets a Content-Length, yet the body is appended for other methods too.
  if (method == "POST") out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return out + "\r\n" + body;
}

}  // namespace ostrel::testing
