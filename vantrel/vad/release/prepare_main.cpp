// Prepares the makers' voice-activity release for the detector:
//   vantrel-silero-prepare silero_vad.jit FOLDER
#include <cstdio>

#include "vantrel/vad/release/silero_release.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s silero_vad.jit FOLDER\n", argv[0]);
    return 2;
  }
  auto prepared = vantrel::prepareSileroVad(argv[1], argv[2]);
  if (!prepared) {
    std::fprintf(stderr, "%s\n", prepared.error().message.c_str());
    return 1;
  }
  return 0;
}
