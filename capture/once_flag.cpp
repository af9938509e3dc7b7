/*
 * One atomic exchange from false to true picks the winner; a false return means the flag was
 * already set.
 */
#include "capture/once_flag.h"

namespace ostrel {

bool OnceFlag::trySet() {
  bool expected = false;
  return flag_.compare_exchange_strong(expected, true, std::memory_order_acq_rel, std::memory_order_acquire);
}

}  // namespace ostrel
