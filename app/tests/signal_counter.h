/*
 * Counts emissions in an integer that the counter and its connection own together, so the lambda
 * still has a valid target if the sender outlives the counter.
 */
#pragma once

#include <QObject>

#include <memory>

namespace ostrel::testing {

// Counts the emissions of one signal.
class SignalCounter {
 public:
  template <typename Object, typename Signal>
  SignalCounter(Object* object, Signal signal) : count_(std::make_shared<int>(0)) {
    QObject::connect(object, signal, [count = count_] { ++*count; });
  }
  int count() const { return *count_; }

 private:
  std::shared_ptr<int> count_;
};

}  // namespace ostrel::testing
