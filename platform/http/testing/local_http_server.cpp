/*
 * Serves canned HTTP responses on a loopback port from a thread of its own, one connection at a
 * time. The constructor binds, listens and then starts run, which accepts connections and gives
 * each to serve; serve parses the request head, records it, asks the handler for a response and
 * sends it. The recorded requests are shared with the calling threads under mutex_, and the
 * destructor stops and joins the thread before closing the listener.
 */
#include "platform/http/testing/local_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

namespace platform::http::testing {

namespace {

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 302: return "Found";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// MSG_NOSIGNAL turns a peer that has closed its end into a false return; without it SIGPIPE could
// end the whole process.
bool sendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

std::optional<std::string> ServedRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (lower(key) == lower(name)) return value;
  }
  return std::nullopt;
}

LocalHttpServer::LocalHttpServer(Handler handler, int maxRequests, std::chrono::seconds lifetime)
    : handler_(std::move(handler)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listener_ < 0) throw std::runtime_error("socket failed");
  int yes = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which getsockname reads back below for baseUrl.
  address.sin_port = 0;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0) {
    ::close(listener_);
    throw std::runtime_error("bind/listen failed");
  }
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  const auto deadline = std::chrono::steady_clock::now() + lifetime;
  // Starts last, when the socket already listens and port_ is set: a client may connect as soon as
  // the constructor returns, and waits in the backlog until accepted.
  thread_ = std::thread([this, deadline, maxRequests] { run(deadline, maxRequests); });
}

LocalHttpServer::~LocalHttpServer() {
  // run sees the flag within about 50 ms when idle, but a connection being served is finished
  // first. Closing the listener only after the join keeps run from polling a closed descriptor.
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  ::close(listener_);
}

std::string LocalHttpServer::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

// Returns a copy, so the caller can read it while the server thread goes on adding.
std::vector<ServedRequest> LocalHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t LocalHttpServer::requestCount() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

void LocalHttpServer::run(std::chrono::steady_clock::time_point deadline, int maxRequests) {
  int served = 0;
  // The deadline and the flag are tested between connections, so neither interrupts one in
  // progress.
  while (!stopping_ && served < maxRequests && std::chrono::steady_clock::now() < deadline) {
    pollfd descriptor{listener_, POLLIN, 0};
    if (::poll(&descriptor, 1, 50) <= 0) continue;
    const int connection = ::accept(listener_, nullptr, nullptr);
    if (connection < 0) continue;
    serve(connection);
    ::close(connection);
    // Counts connections, not parsed requests: one that closes without sending anything uses up a
    // place in maxRequests too.
    ++served;
  }
}

void LocalHttpServer::serve(int connection) {
  std::string head;
  char buffer[4096];
  // Reads up to the blank line that ends the head, or stops at 64 KiB. A client silent for two
  // seconds is dropped without an answer.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    pollfd descriptor{connection, POLLIN, 0};
    if (::poll(&descriptor, 1, 2000) <= 0) return;
    const ssize_t received = ::recv(connection, buffer, sizeof buffer, 0);
    if (received <= 0) return;
    head.append(buffer, static_cast<std::size_t>(received));
  }
  ServedRequest request;
  std::size_t lineEnd = head.find("\r\n");
  const std::string requestLine = head.substr(0, lineEnd);
  const auto firstSpace = requestLine.find(' ');
  const auto secondSpace = requestLine.find(' ', firstSpace + 1);
  request.method = requestLine.substr(0, firstSpace);
  // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the two characters from
  // index 4, "/a".
  request.target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
  std::size_t position = lineEnd + 2;
  while (true) {
    lineEnd = head.find("\r\n", position);
    if (lineEnd == std::string::npos || lineEnd == position) break;
    const std::string line = head.substr(position, lineEnd - position);
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
      auto value = line.substr(colon + 1);
      // A value of nothing but spaces becomes empty, as npos erases to the end.
      value.erase(0, value.find_first_not_of(' '));
      request.headers.emplace_back(line.substr(0, colon), value);
    }
    position = lineEnd + 2;
  }
  {
    // Recorded before the answer goes out, so a client that has its response finds its request in
    // requests(). The lock ends before the handler runs, which may therefore call requests()
    // itself.
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  const ServedResponse response = handler_(request);
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) + "\r\n";
  bool hasLength = false;
  for (const auto& [name, value] : response.headers) {
    if (lower(name) == "content-length") hasLength = true;
    out += name + ": " + value + "\r\n";
  }
  // A Content-Length from the handler is kept as given, even if it differs from the body's size.
  if (!hasLength) out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  if (!sendAll(connection, out.data(), out.size())) return;
  // cutAfter imitates a lost connection: a 100-byte body cut after 40 still announces 100, then
  // the connection ends. A cut beyond the body's size sends the whole body.
  const std::size_t bodyBytes = std::min(response.body.size(), response.cutAfter.value_or(response.body.size()));
  sendAll(connection, response.body.data(), bodyBytes);
  ::shutdown(connection, SHUT_WR);
}

}  // namespace platform::http::testing
