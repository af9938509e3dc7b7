/*
 * Callers push a sound name onto a mutex-guarded queue and return at once, while a worker thread
 * does the slow PulseAudio work. The worker waits on the condition variable, takes one name at a
 * time and opens a fresh stream for it. Samples come from soundSamples as mono floats.
 */
#include <pulse/error.h>
#include <pulse/simple.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/audio/sound_player.h"
#include "platform/concurrency/thread_name.h"
#include "platform/log/logger.h"

namespace platform::audio {

namespace {

// One worker plays the queued sounds one after another; a sound that cannot be played is
// logged and dropped.
class PulseSoundPlayer : public SoundPlayer {
 public:
  PulseSoundPlayer() : worker_([this] { run(); }) {}

  // Sounds already queued are still played: run returns only when the queue is empty, so the join
  // lasts until the last one has drained.
  ~PulseSoundPlayer() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    worker_.join();
  }

  void play(const std::string& name) override { enqueue(name); }
  void beep() override { enqueue("beep"); }

 private:
  void enqueue(const std::string& name) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(name);
    }
    wake_.notify_one();
  }

  void run() {
    setThreadName("sounds");
    for (;;) {
      std::string name;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        name = queue_.front();
        queue_.pop_front();
      }
      // Played with the mutex released, so play() and beep() never wait for a sound to finish.
      playNow(name);
    }
  }

  void playNow(const std::string& name) {
    std::vector<float> samples = soundSamples(name);
    if (samples.empty()) return;
    // Rate and channel count must match what soundSamples generates; another rate would shift the
    // pitch.
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 1};
    int error = 0;
    pa_simple* stream = pa_simple_new(nullptr, "OstrelRecorder", PA_STREAM_PLAYBACK, nullptr, name.c_str(), &spec,
                                      nullptr, nullptr, &error);
    if (!stream) {
      log_.warning("sound " + name + " not played: " + pa_strerror(error));
      return;
    }
    // The write returns once the data is buffered; without the drain, freeing the stream would cut
    // off the end.
    if (pa_simple_write(stream, samples.data(), samples.size() * sizeof(float), &error) < 0 ||
        pa_simple_drain(stream, &error) < 0) {
      log_.warning("sound " + name + " not played: " + pa_strerror(error));
    }
    pa_simple_free(stream);
  }

  log::Logger log_{"SoundPlayer"};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::string> queue_;
  bool stopping_ = false;
  // Declared last so that the mutex, condition variable and queue exist before the thread starts
  // using them.
  std::thread worker_;
};

}  // namespace

std::unique_ptr<SoundPlayer> makePulseSoundPlayer() { return std::make_unique<PulseSoundPlayer>(); }

}  // namespace platform::audio
