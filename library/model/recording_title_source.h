#pragma once

#include <optional>
#include <string_view>

namespace ostrel {

// Who set a recording's title.
enum class RecordingTitleSource { default_, calendar, meet, user };

std::string_view rawValue(RecordingTitleSource source);
std::optional<RecordingTitleSource> recordingTitleSourceFromRaw(std::string_view raw);

}  // namespace ostrel
