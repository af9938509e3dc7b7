#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/diag/diagnostic_payload.h"
#include "platform/log/logger.h"

namespace platform::diag {

// Turns the records that crashes and hangs of earlier runs left behind into payloads at
// the next launch, hands them to every subscriber and removes the files. A record cut
// short while it was written is dropped with one log line.
class DiagnosticPayloadSource {
 public:
  using Subscriber = std::function<void(const std::vector<DiagnosticPayload>&)>;
  // What the delivering launch knows about the machine: OS, device and architecture.
  struct Host {
    std::string osVersion;
    std::string deviceType;
    std::string platformArchitecture;
  };

  DiagnosticPayloadSource(std::filesystem::path reportsDirectory, Host host);

  void addSubscriber(Subscriber subscriber);
  // On the main thread. Reads every record, delivers one payload spanning their times
  // (nothing when there are none) and removes the files it read.
  void deliverPending();

  // The payload of the records in the folder, and the files they came from; unreadable
  // records are logged and listed for removal as well.
  struct Collected {
    std::vector<DiagnosticPayload> payloads;
    std::vector<std::filesystem::path> files;
  };
  Collected collect() const;

  static Host currentHost();

 private:
  std::filesystem::path directory_;
  Host host_;
  std::vector<Subscriber> subscribers_;
  log::Logger log_{"CrashDiagnostics"};
};

}  // namespace platform::diag
