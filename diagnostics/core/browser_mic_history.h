#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "library/model/json_value.h"

namespace ostrel {

// Whether a browser held the microphone during one recording, as the recorder samples it.
struct BrowserMicHistory {
  static constexpr std::size_t kMaxChanges = 20;

  struct Change {
    double atSeconds = 0;  // the recording's audio time at the observation
    bool active = false;

    bool operator==(const Change&) const = default;
  };

  std::vector<Change> changes;  // oldest first, at most 20
  std::int64_t observations = 0;
  bool everActive = false;
  bool truncated = false;  // a switch was dropped because 20 were held
  std::optional<bool> last;

  bool operator==(const BrowserMicHistory&) const = default;

  // Records one observation; true when it switched the state (no earlier observation
  // counts as inactive).
  bool observe(bool active, double atSeconds);
  // {observations, everActive, truncated, changes: [{t, active}]}; `last` is not written.
  JSONValue::Object jsonObject() const;
};

}  // namespace ostrel
