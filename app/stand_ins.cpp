#include "app/stand_ins.h"

#include "platform/log/logger.h"

namespace ostrel::StandIns {
namespace {

const platform::log::Logger& logger() {
  static const platform::log::Logger instance("StandIn");
  return instance;
}

}  // namespace

std::function<void()> acceptSplitSuggestion() {
  return [] { logger().notice("split suggestion accepted, but the recorder cannot split yet"); };
}

}  // namespace ostrel::StandIns
