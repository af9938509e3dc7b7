#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "diagnostics/core/telemetry_spool_store.h"
#include "library/model/storage_locations.h"
#include "library/model/telemetry_event.h"

namespace ostrel {

// The events the telemetry spool of the base folder holds, oldest first.
inline std::vector<TelemetryEvent> spooledEvents() {
  std::ifstream in(appBaseDirectory() / "telemetry" / "pending.jsonl", std::ios::binary);
  std::vector<TelemetryEvent> events;
  for (const auto& line : splitTelemetrySpoolLines(std::string(std::istreambuf_iterator<char>(in), {}))) {
    if (auto event = decodeTelemetryEvent(line)) events.push_back(*event);
  }
  return events;
}

}  // namespace ostrel
