#pragma once

namespace platform::media {

// FFmpeg's libraries, and the hundred-odd libraries they link, are loaded on first use
// rather than with the program: a program that starts with them spends a large share of its
// start-up in the dynamic loader. Loads them now, once per process and safe from any
// thread; the media types load them by themselves otherwise. False when they cannot be
// loaded, and then any later use of the media types ends the process with the loader's
// message.
bool loadCodecLibraries();

}  // namespace platform::media
