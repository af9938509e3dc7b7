/*
 * Writes begin and end records for intervals, with ids from one counter that all signposters in
 * the process share.
 */
#include "vantrel/shared/signposter.h"

namespace vantrel {
namespace {

std::atomic<uint64_t> nextSignpostId{1};

}  // namespace

Signposter::Signposter(std::string subsystem, std::string category)
    : logger_(std::move(category), std::move(subsystem)) {}

uint64_t Signposter::makeSignpostId() const {
  return nextSignpostId.fetch_add(1, std::memory_order_relaxed);
}

Signposter::Interval Signposter::beginInterval(std::string name, uint64_t id) const {
  logger_.debug("begin " + name + " id=" + std::to_string(id));
  return Interval(std::move(name), id);
}

void Signposter::endInterval(const Interval& interval) const {
  // exchange sets the flag and returns its old value in one step, so of two racing ends only one
  // logs the normal record.
  if (interval.ended_->exchange(true)) {
    logger_.error("[Error] Interval already ended");
    return;
  }
  logger_.debug("end " + interval.name_ + " id=" + std::to_string(interval.id_));
}

}  // namespace vantrel
