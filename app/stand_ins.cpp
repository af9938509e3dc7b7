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

std::function<void(const std::vector<std::string>&)> importAudioFiles() {
  return [](const std::vector<std::string>& paths) {
    logger().notice("audio import of " + std::to_string(paths.size()) + " file(s) is not available yet");
  };
}

}  // namespace ostrel::StandIns
