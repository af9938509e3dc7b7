#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace platform::http::testing {

struct ServedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> header(const std::string& name) const;
};

struct ServedResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Declares the whole body but closes the connection after this many bytes.
  std::optional<std::size_t> cutAfter;
};

// A one-request-per-connection HTTP/1.1 server on 127.0.0.1 for tests. It serves at most
// `maxRequests` requests and stops by itself after `lifetime`.
class LocalHttpServer {
 public:
  using Handler = std::function<ServedResponse(const ServedRequest&)>;

  explicit LocalHttpServer(Handler handler, int maxRequests = 200,
                           std::chrono::seconds lifetime = std::chrono::seconds(30));
  ~LocalHttpServer();
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string baseUrl() const;
  std::vector<ServedRequest> requests() const;
  std::size_t requestCount() const;

 private:
  void run(std::chrono::steady_clock::time_point deadline, int maxRequests);
  void serve(int connection);

  Handler handler_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<ServedRequest> requests_;
  std::thread thread_;
};

}  // namespace platform::http::testing
