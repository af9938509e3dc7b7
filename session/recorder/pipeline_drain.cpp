#include "session/recorder/pipeline_drain.h"

#include "capture/audio_pipeline.h"
#include "platform/concurrency/thread_pool.h"
#include "platform/qt/awaitables.h"

namespace ostrel {

QCoro::Task<bool> awaitPipelineDrained(std::shared_ptr<AudioPipeline> pipeline, double timeoutSeconds) {
  if (!pipeline) co_return true;
  // The wait blocks a capture thread, never the main thread, and waits behind no other work.
  auto waiting = platform::runOn(platform::ThreadPool::capture(),
                                 [pipeline, timeoutSeconds] { return pipeline->awaitCompletion(timeoutSeconds); });
  co_return co_await waiting;
}

}  // namespace ostrel
