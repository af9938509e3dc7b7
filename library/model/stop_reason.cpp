/*
 * Converts stop reasons to and from text by a linear search of one table, so both directions use
 * the same pairs.
 */
#include "library/model/stop_reason.h"

#include <array>
#include <utility>

namespace ostrel {
namespace {

// A new enumerator needs a row here and a larger array size; without a row, rawValue turns it into
// "manual".
constexpr std::array<std::pair<StopReason, std::string_view>, 9> kRawValues{{
    {StopReason::manual, "manual"},
    {StopReason::split, "split"},
    {StopReason::appQuit, "appQuit"},
    {StopReason::notification, "notification"},
    {StopReason::awayAutoStop, "awayAutoStop"},
    {StopReason::meetLeave, "meetLeave"},
    {StopReason::captureFailure, "captureFailure"},
    {StopReason::diskLow, "diskLow"},
    {StopReason::debug, "debug"},
}};

}  // namespace

std::string_view rawValue(StopReason reason) {
  for (const auto& [value, raw] : kRawValues) {
    if (value == reason) return raw;
  }
  return "manual";
}

std::optional<StopReason> stopReasonFromRaw(std::string_view raw) {
  for (const auto& [value, text] : kRawValues) {
    if (text == raw) return value;
  }
  return std::nullopt;
}

}  // namespace ostrel
