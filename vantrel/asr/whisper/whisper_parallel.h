/*
 * Forwards a counted loop to the calling thread's own ThreadTeam, so callers pass none.
 */
#pragma once

#include "vantrel/shared/thread_team.h"

namespace vantrel::whisper {

template <typename Body>
void parallelFor(int count, int threads, int grain, const Body& body) {
  ThreadTeam::ofThisThread().run(count, threads, grain, body);
}

}  // namespace vantrel::whisper
