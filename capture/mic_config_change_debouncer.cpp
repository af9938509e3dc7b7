/*
 * Raises a generation number at each poke or cancel, so a scheduled fire holding an older one does
 * nothing.
 */
#include "capture/mic_config_change_debouncer.h"

namespace ostrel {

std::shared_ptr<MicConfigChangeDebouncer> MicConfigChangeDebouncer::make(double quietInterval, Schedule schedule,
                                                                         std::function<void()> handler) {
  return std::shared_ptr<MicConfigChangeDebouncer>(
      new MicConfigChangeDebouncer(quietInterval, std::move(schedule), std::move(handler)));
}

void MicConfigChangeDebouncer::poke(double after) {
  const std::int64_t generation = ++generation_;
  isPending_ = true;
  // Weak, so a waiting timer does not keep the debouncer alive.
  std::weak_ptr<MicConfigChangeDebouncer> weak = weak_from_this();
  schedule_(after, [weak, generation] {
    if (auto self = weak.lock()) self->fire(generation);
  });
}

void MicConfigChangeDebouncer::cancel() {
  ++generation_;
  isPending_ = false;
}

void MicConfigChangeDebouncer::fire(std::int64_t generation) {
  if (generation != generation_) return;
  // Cleared before the handler runs, because the handler may poke again and that poke must stay
  // pending.
  isPending_ = false;
  if (handler_) handler_();
}

}  // namespace ostrel
