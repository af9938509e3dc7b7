#pragma once

#include <QCoreApplication>

#include <memory>
#include <string>

#include "platform/log/logger.h"

// What the recorder benchmarks share: the application object their fixtures need, and a
// log that stays quiet while they run.
namespace ostrel::bench {

// The process's one application object, made on the first call.
inline QCoreApplication& application(const char* name) {
  static std::string programName = name;
  static int argc = 1;
  static char* argv[] = {programName.data(), nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

// Drops every log record while it lives, then gives the log back its earlier sink.
class DiscardedLog {
 public:
  DiscardedLog() : previous_(platform::log::currentSink()) {
    platform::log::setSink(std::make_shared<Discard>());
  }
  ~DiscardedLog() { platform::log::setSink(previous_); }
  DiscardedLog(const DiscardedLog&) = delete;
  DiscardedLog& operator=(const DiscardedLog&) = delete;

 private:
  struct Discard : platform::log::LogSink {
    void write(const platform::log::LogRecord&) override {}
  };
  decltype(platform::log::currentSink()) previous_;
};

}  // namespace ostrel::bench
