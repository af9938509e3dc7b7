#pragma once

#include <optional>
#include <string>

namespace ostrel {

// The library only tests whether transcript.json decodes and reads its partial flag.
struct TranscriptHeader {
  bool partial = false;
};

std::optional<TranscriptHeader> readTranscriptHeader(const std::string& id);

}  // namespace ostrel
