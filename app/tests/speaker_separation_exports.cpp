/*
 * Passes the folder straight to the two-voice model writer, whose header is included here and not
 * in the declaring header.
 */
#include "app/tests/speaker_separation_exports.h"

#include "vantrel/diarization/tests/two_voice_stand_ins.h"

namespace ostrel::testing {

void writeSpeakerSeparationExports(const std::filesystem::path& folder) {
  vantrel::testing::writeTwoVoiceModelFolder(folder);
}

}  // namespace ostrel::testing
