#pragma once

#include <QObject>

#include <initializer_list>
#include <memory>

class QSocketNotifier;

namespace ostrel {

// Delivers SIGTERM/SIGINT-style signals on the main thread through a self-pipe, so that
// the handler itself does nothing but write one byte.
class UnixSignalWatcher : public QObject {
  Q_OBJECT

 public:
  explicit UnixSignalWatcher(std::initializer_list<int> signals, QObject* parent = nullptr);
  ~UnixSignalWatcher() override;

 Q_SIGNALS:
  void received(int signal);

 private:
  void drain();

  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace ostrel
