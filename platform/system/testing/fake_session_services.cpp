#include "platform/system/testing/fake_session_services.h"

#include <poll.h>
#include <algorithm>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::system::testing {
namespace {

const QString kSessionPath = QStringLiteral("/org/freedesktop/login1/session/_31");

QString connectionName(const char* what) {
  static std::atomic<int> counter{0};
  return QStringLiteral("fake-%1-%2").arg(what).arg(counter.fetch_add(1));
}

// Runs functions on a thread with its own event loop. The function and its completion pass
// under a lock of ours, so that a thread checker sees the hand-off; the queued call itself
// carries nothing.
class ServiceThread {
 public:
  ServiceThread() : thread_(*this) {
    thread_.start();
    context_ = new QObject();
    context_->moveToThread(&thread_);
  }
  ~ServiceThread() {
    run([this] { delete context_; });
    thread_.quit();
    thread_.wait();
  }
  void run(const std::function<void()>& fn) {
    std::unique_lock lock(mutex_);
    pending_ = &fn;
    QMetaObject::invokeMethod(context_, [] { current->runPending(); }, Qt::QueuedConnection);
    done_.wait(lock, [this] { return pending_ == nullptr; });
  }
  QObject* context() const { return context_; }

 private:
  class Loop final : public QThread {
   public:
    explicit Loop(ServiceThread& owner) : owner_(owner) {}

   protected:
    void run() override {
      current = &owner_;
      exec();
    }

   private:
    ServiceThread& owner_;
  };

  void runPending() {
    const std::function<void()>* fn = nullptr;
    {
      std::lock_guard guard(mutex_);
      fn = pending_;
    }
    (*fn)();
    {
      std::lock_guard guard(mutex_);
      pending_ = nullptr;
    }
    done_.notify_all();
  }

  static thread_local ServiceThread* current;
  std::mutex mutex_;
  std::condition_variable done_;
  const std::function<void()>* pending_ = nullptr;
  Loop thread_;
  QObject* context_ = nullptr;
};

thread_local ServiceThread* ServiceThread::current = nullptr;

class VirtualObject : public QDBusVirtualObject {
 public:
  using Handler = std::function<bool(const QDBusMessage&, const QDBusConnection&)>;
  explicit VirtualObject(Handler handler) : handler_(std::move(handler)) {}
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    return handler_(message, connection);
  }

 private:
  Handler handler_;
};

}  // namespace

struct FakeLogind::Impl {
  ServiceThread thread;
  std::unique_ptr<QDBusConnection> owner;
  std::unique_ptr<QDBusConnection> spoofer;
  std::unique_ptr<VirtualObject> object;
  bool registered = false;
  bool lockedHint = false;
  std::atomic<long long> answerDelayMs{0};
  std::mutex mutex;
  std::vector<std::pair<QString, int>> readEnds;

  QDBusMessage lockedHintChanged(bool locked) {
    auto signal = QDBusMessage::createSignal(kSessionPath, "org.freedesktop.DBus.Properties", "PropertiesChanged");
    signal << QStringLiteral("org.freedesktop.login1.Session") << QVariantMap{{"LockedHint", locked}} << QStringList();
    return signal;
  }

  QDBusMessage prepareForSleep(bool start) { return managerSignal("PrepareForSleep", start); }

  static QDBusMessage managerSignal(const QString& member, bool start) {
    auto signal = QDBusMessage::createSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager", member);
    signal << start;
    return signal;
  }

  bool handle(const QDBusMessage& message, const QDBusConnection& connection) {
    const QString member = message.member();
    if (message.interface() == "org.freedesktop.login1.Manager" && member == "GetSessionByPID") {
      std::this_thread::sleep_for(std::chrono::milliseconds(answerDelayMs.load()));
      connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(kSessionPath))));
      return true;
    }
    if (message.interface() == "org.freedesktop.login1.Manager" && member == "Inhibit") {
      const auto arguments = message.arguments();
      const QString what = arguments.isEmpty() ? QString() : arguments.at(0).toString();
      int fds[2];
      if (::pipe(fds) != 0) return false;
      {
        std::lock_guard guard(mutex);
        readEnds.emplace_back(what, fds[0]);
      }
      QDBusUnixFileDescriptor descriptor(fds[1]);  // keeps a copy
      ::close(fds[1]);
      connection.send(message.createReply(QVariant::fromValue(descriptor)));
      return true;
    }
    if (message.interface() == "org.freedesktop.DBus.Properties" && member == "Get" &&
        message.path() == kSessionPath) {
      const auto arguments = message.arguments();
      if (arguments.size() == 2 && arguments.at(1).toString() == "LockedHint") {
        connection.send(message.createReply(QVariant::fromValue(QDBusVariant(lockedHint))));
        return true;
      }
    }
    connection.send(message.createErrorReply(QDBusError::UnknownMethod, "not served by the fake"));
    return true;
  }
};

FakeLogind::FakeLogind(bool lockedHint) : impl_(std::make_unique<Impl>()) {
  impl_->lockedHint = lockedHint;
  impl_->thread.run([impl = impl_.get()] {
    impl->owner = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(QDBusConnection::SystemBus, connectionName("logind")));
    impl->spoofer = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(QDBusConnection::SystemBus, connectionName("logind-spoofer")));
    impl->object = std::make_unique<VirtualObject>(
        [impl](const QDBusMessage& message, const QDBusConnection& connection) { return impl->handle(message, connection); });
    impl->registered = impl->owner->isConnected() &&
                       impl->owner->registerVirtualObject("/org/freedesktop/login1", impl->object.get(),
                                                          QDBusConnection::SubPath) &&
                       impl->owner->registerService("org.freedesktop.login1");
  });
}

FakeLogind::~FakeLogind() {
  impl_->thread.run([impl = impl_.get()] {
    impl->owner->unregisterService("org.freedesktop.login1");
    impl->owner->unregisterObject("/org/freedesktop/login1", QDBusConnection::UnregisterTree);
    QDBusConnection::disconnectFromBus(impl->owner->name());
    QDBusConnection::disconnectFromBus(impl->spoofer->name());
    impl->object.reset();
  });
  for (const auto& [what, fd] : impl_->readEnds) ::close(fd);
}

bool FakeLogind::registered() const { return impl_->registered; }

void FakeLogind::setLockedHint(bool locked) {
  impl_->thread.run([impl = impl_.get(), locked] {
    impl->lockedHint = locked;
    impl->owner->send(impl->lockedHintChanged(locked));
  });
}

void FakeLogind::setAnswerDelay(std::chrono::milliseconds delay) { impl_->answerDelayMs = delay.count(); }

void FakeLogind::prepareForSleep(bool start) {
  impl_->thread.run([impl = impl_.get(), start] { impl->owner->send(impl->prepareForSleep(start)); });
}

void FakeLogind::spoofLockedHint(bool locked) {
  impl_->thread.run([impl = impl_.get(), locked] { impl->spoofer->send(impl->lockedHintChanged(locked)); });
}

void FakeLogind::spoofPrepareForSleep(bool start) {
  impl_->thread.run([impl = impl_.get(), start] { impl->spoofer->send(impl->prepareForSleep(start)); });
}

void FakeLogind::prepareForShutdown(bool start) {
  impl_->thread.run([impl = impl_.get(), start] { impl->owner->send(Impl::managerSignal("PrepareForShutdown", start)); });
}

int FakeLogind::inhibitCalls(const QString& what) const {
  std::lock_guard guard(impl_->mutex);
  return int(std::count_if(impl_->readEnds.begin(), impl_->readEnds.end(),
                           [&](const auto& entry) { return entry.first == what; }));
}

bool FakeLogind::inhibitorHeld(const QString& what) const {
  std::lock_guard guard(impl_->mutex);
  for (const auto& [kind, fd] : impl_->readEnds) {
    if (kind != what) continue;
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, 0) == 0) return true;  // no hang-up: a write end is still open
  }
  return false;
}

struct FakeScreenSaver::Impl {
  ServiceThread thread;
  std::unique_ptr<QDBusConnection> owner;
  std::unique_ptr<QDBusConnection> spoofer;
  std::unique_ptr<VirtualObject> object;
  bool registered = false;
  bool active = false;

  static QDBusMessage activeChanged(bool active) {
    auto signal = QDBusMessage::createSignal("/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
                                             "ActiveChanged");
    signal << active;
    return signal;
  }
};

FakeScreenSaver::FakeScreenSaver(bool active) : impl_(std::make_unique<Impl>()) {
  impl_->active = active;
  impl_->thread.run([impl = impl_.get()] {
    impl->owner = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName("saver")));
    impl->spoofer = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName("saver-spoofer")));
    impl->object = std::make_unique<VirtualObject>([impl](const QDBusMessage& message, const QDBusConnection& connection) {
      if (message.member() == "GetActive") {
        connection.send(message.createReply(impl->active));
      } else {
        connection.send(message.createErrorReply(QDBusError::UnknownMethod, "not served by the fake"));
      }
      return true;
    });
    impl->registered = impl->owner->isConnected() &&
                       impl->owner->registerVirtualObject("/org/freedesktop/ScreenSaver", impl->object.get()) &&
                       impl->owner->registerService("org.freedesktop.ScreenSaver");
  });
}

FakeScreenSaver::~FakeScreenSaver() {
  impl_->thread.run([impl = impl_.get()] {
    impl->owner->unregisterService("org.freedesktop.ScreenSaver");
    impl->owner->unregisterObject("/org/freedesktop/ScreenSaver");
    QDBusConnection::disconnectFromBus(impl->owner->name());
    QDBusConnection::disconnectFromBus(impl->spoofer->name());
    impl->object.reset();
  });
}

bool FakeScreenSaver::registered() const { return impl_->registered; }

void FakeScreenSaver::setActive(bool active) {
  impl_->thread.run([impl = impl_.get(), active] {
    impl->active = active;
    impl->owner->send(Impl::activeChanged(active));
  });
}

void FakeScreenSaver::spoofActive(bool active) {
  impl_->thread.run([impl = impl_.get(), active] { impl->spoofer->send(Impl::activeChanged(active)); });
}

}  // namespace platform::system::testing
