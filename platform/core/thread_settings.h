#pragma once

namespace platform {

// How the process's threads wait, set by the program itself: the recorder's `main`, every test
// program's and every benchmark's call it first thing, so that all of them run alike.
//
// The speech engine waits in its own threads; the OpenMP runtime that the BLAS and libtorch
// bring would otherwise spin for milliseconds at the end of each of their parallel regions,
// taking its core from whatever runs beside it (another decode, the program a meeting is held
// in). It is told to sleep instead (OMP_WAIT_POLICY=PASSIVE), unless the environment already says
// how it waits. The runtime reads this once, when it is loaded: a program that loads it with
// itself (one that links libtorch) is started again, once, with the setting.
void useProcessThreadSettings();

}  // namespace platform
