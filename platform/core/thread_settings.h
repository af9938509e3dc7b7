#pragma once

namespace platform {

// How the process's threads wait and which of them draw its windows, set by the program itself:
// the recorder's `main`, every test program's and every benchmark's call it first thing, so that
// all of them run alike.
//
// The speech engine waits in its own threads; the OpenMP runtime that the BLAS and libtorch
// bring would otherwise spin for milliseconds at the end of each of their parallel regions,
// taking its core from whatever runs beside it (another decode, the program a meeting is held
// in). It is told to sleep instead (OMP_WAIT_POLICY=PASSIVE), unless the environment already says
// how it waits. The runtime reads this once, when it is loaded: a program that loads it with
// itself (one that links libtorch) is started again, once, with the setting.
//
// Every window is drawn on the main thread (Qt Quick's basic render loop, QSG_RENDER_LOOP=basic),
// unless the environment already says how. Mesa's software rasteriser (llvmpipe 22.3, Debian 12's;
// it draws on a desktop with no GPU driver, and under the test X server) reads, at the end of a
// window's frame, the texture lists of the frames every other window still draws, and the thread
// drawing such a frame frees them as the frame ends, with no lock between the two. Drawn each on
// a render thread of its own, the main window and a recording HUD read memory the other had just
// freed: a general protection fault, once the allocator had handed that memory to another thread.
void useProcessThreadSettings();

}  // namespace platform
