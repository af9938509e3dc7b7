#pragma once

#include <optional>
#include <string>

namespace ostrel {

// The library only tests whether transcript.json decodes and reads its partial flag.
struct TranscriptHeader {
  bool partial = false;
};

std::optional<TranscriptHeader> readTranscriptHeader(const std::string& id);
// The markdown of summary.json, or nothing when it is missing or does not decode.
std::optional<std::string> readSummaryMarkdown(const std::string& id);

}  // namespace ostrel
