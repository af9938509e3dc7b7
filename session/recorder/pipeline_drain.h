#pragma once

#include <qcoro/qcorotask.h>

#include <memory>

namespace ostrel {

class AudioPipeline;

// True when the pipeline's drain thread ended within the time-out (or there is no pipeline);
// waits on a capture thread, never on the main thread.
QCoro::Task<bool> awaitPipelineDrained(std::shared_ptr<AudioPipeline> pipeline, double timeoutSeconds = 5.0);

}  // namespace ostrel
