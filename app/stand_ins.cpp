/*
 * Supplies a callback that writes the requested address to the log as a notice and opens nothing;
 * its logger is built on first use.
 */
#include "app/stand_ins.h"

#include "platform/log/logger.h"

namespace ostrel::StandIns {
namespace {

const platform::log::Logger& logger() {
  static const platform::log::Logger instance("StandIn");
  return instance;
}

}  // namespace

std::function<void(const std::string&)> openSystemSettings() {
  return [](const std::string& address) { logger().notice("no settings page on this desktop for " + address); };
}

}  // namespace ostrel::StandIns
