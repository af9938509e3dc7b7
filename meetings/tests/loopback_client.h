#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::testing {

// A blocking TCP client on 127.0.0.1 for driving the caption endpoint byte by byte.
class LoopbackClient {
 public:
  explicit LoopbackClient(std::uint16_t port);
  ~LoopbackClient();
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool send(std::string_view bytes);
  // Ends the sending side; the server sees the end of the request stream.
  void shutdownWrite();
  // Everything until the server closes, or what came before `timeoutMs` passed. `closed`
  // tells whether the server closed.
  std::string readAll(int timeoutMs, bool* closed = nullptr);

 private:
  int fd_ = -1;
};

// One request on a fresh connection; the whole answer as the server sent it.
std::string exchange(std::uint16_t port, std::string_view request, int timeoutMs = 5000);

// Many clients at once, each on a fresh connection that sends its whole request as soon as
// it is connected and reads the answer until the server closes. All are started together and
// driven from one thread; `timeoutMs` bounds the whole storm.
struct StormAnswer {
  std::string answer;          // empty: refused, reset or closed without an answer
  double seconds = 0;          // from the connect to the end of the answer
};
std::vector<StormAnswer> storm(std::uint16_t port, const std::vector<std::string>& requests, int timeoutMs = 10000);

std::string httpRequest(const std::string& method, const std::string& path, const std::string& body,
                        const std::vector<std::string>& headers);

}  // namespace ostrel::testing
