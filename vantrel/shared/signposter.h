#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/log/logger.h"

namespace vantrel {

// Marks performance intervals as debug records "begin <name> id=<n>" / "end <name> id=<n>".
class Signposter {
 public:
  static constexpr const char* kPointsOfInterest = "PointsOfInterest";

  class Interval {
   public:
    const std::string& name() const { return name_; }
    uint64_t id() const { return id_; }

   private:
    friend class Signposter;
    Interval(std::string name, uint64_t id)
        : name_(std::move(name)), id_(id), ended_(std::make_shared<std::atomic<bool>>(false)) {}
    std::string name_;
    uint64_t id_;
    // Shared by copies, so that ending any copy ends the interval.
    std::shared_ptr<std::atomic<bool>> ended_;
  };

  explicit Signposter(std::string subsystem, std::string category = kPointsOfInterest);

  // A new id, unique in the process.
  uint64_t makeSignpostId() const;
  Interval beginInterval(std::string name, uint64_t id) const;
  Interval beginInterval(std::string name) const { return beginInterval(std::move(name), makeSignpostId()); }
  // A second end of one interval writes an error record instead.
  void endInterval(const Interval& interval) const;

 private:
  platform::log::Logger logger_;
};

}  // namespace vantrel
