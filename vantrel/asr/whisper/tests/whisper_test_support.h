#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/json/json_writer.h"

namespace vantrel::testing {

// The committed clips, the reference's record of them and the arrays it kept.
std::filesystem::path whisperFixtures();
// Where the reference's record and arrays are read from: the fixtures, or the folder below them
// that VANTREL_WHISPER_REFERENCE names (a larger set's record, e.g. "sets/whisper-small").
std::filesystem::path whisperReferenceFolder();
const platform::json::Json& whisperReference();
// A mono 16-bit PCM WAV file's samples as float32, each sample / 32768, as the reference read them.
std::vector<float> readWav(const std::filesystem::path& file);
std::vector<float> readFloats(const std::filesystem::path& file);
// The folder of the reference's set in the hub cache the test service fetched it into.
std::filesystem::path referenceSnapshot();

}  // namespace vantrel::testing
