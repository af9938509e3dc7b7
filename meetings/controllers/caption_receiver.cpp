#include "meetings/controllers/caption_receiver.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QHostAddress>
#include <QMetaObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "library/model/storage_locations.h"
#include "platform/concurrency/thread_pool.h"
#include "platform/qt/awaitables.h"
#include "platform/qt/observable.h"
#include "platform/qt/task_handle.h"

#ifndef OSTREL_COMPANION_EXTENSION_ID
#define OSTREL_COMPANION_EXTENSION_ID "kgjnfoleafmbhnpecoikdmaodhlcjpbj"
#endif
#ifndef OSTREL_COMPANION_STORE_PAGE
#define OSTREL_COMPANION_STORE_PAGE "https://chromewebstore.google.com/detail/" OSTREL_COMPANION_EXTENSION_ID
#endif

namespace ostrel {


namespace {

constexpr qint64 kReadLimit = static_cast<qint64>(CaptionHTTP::kLimit);

// A second descriptor of a connection's socket. The socket layer closes its own when the
// peer ends its sending side, yet a peer that sent a whole request and then shut its write
// side still waits for the answer: it is written through this one.
class ReplyDescriptor {
 public:
  ReplyDescriptor() = default;
  explicit ReplyDescriptor(qintptr socket) : fd_(socket < 0 ? -1 : ::fcntl(int(socket), F_DUPFD_CLOEXEC, 0)) {}
  ReplyDescriptor(ReplyDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ReplyDescriptor& operator=(ReplyDescriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~ReplyDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace

// The listener and its connections, all on one thread of their own. What a complete
// request asks is handed to the receiver on the main thread; the answer comes back here.
class CaptionServer {
 public:
  CaptionServer(CaptionReceiver* receiver, platform::Clock& clock, std::uint16_t port, platform::Nanos readTimeout)
      : receiver_(receiver), clock_(clock), port_(port), readTimeout_(readTimeout) {
    thread_.setObjectName("captionreceiver");
    context_ = new QObject;
    context_->moveToThread(&thread_);
    shared_->context = context_;
    thread_.start();
    QMetaObject::invokeMethod(context_, [this] { listen(); }, Qt::QueuedConnection);
  }

  ~CaptionServer() {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->context = nullptr;
    }
    QMetaObject::invokeMethod(
        context_,
        [this] {
          for (auto& [id, connection] : connections_) {
            if (connection.timer != 0) clock_.cancel(connection.timer);
          }
          if (roomTimer_ != 0) clock_.cancel(roomTimer_);
          connections_.clear();
          delete server_;
          server_ = nullptr;
        },
        Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
    delete context_;
  }

  // Any thread: writes the answer and ends the connection.
  void send(std::uint64_t id, std::string bytes) {
    QMetaObject::invokeMethod(context_, [this, id, bytes = std::move(bytes)] { answer(id, bytes); },
                              Qt::QueuedConnection);
  }

  int openConnections() const { return open_.load(); }

 private:
  enum class Stage { reading, handling, closing };
  struct Connection {
    QTcpSocket* socket = nullptr;
    std::string buffer;
    Stage stage = Stage::reading;
    platform::TimerId timer = 0;
    // When the connection was taken up, and when the peer last sent something (or connected).
    platform::Nanos acceptedAt{0};
    platform::Nanos lastActivity{0};
    // When the answer was handed to the socket.
    platform::Nanos answeredAt{0};
    ReplyDescriptor reply;
    // The peer ended its sending side after a whole request; the socket layer has let go.
    bool peerDone = false;
    // What of the answer is still to be written through `reply`, and the wait for room.
    std::string unsent;
    std::unique_ptr<QSocketNotifier> writable;
  };
  // What a clock timer needs to reach this thread, cleared before the thread ends.
  struct Shared {
    std::mutex mutex;
    QObject* context = nullptr;
  };

  void listen() {
    server_ = new QTcpServer(context_);
    server_->setListenBacklogSize(CaptionReceiver::kListenQueueLength);
    if (!server_->listen(QHostAddress::LocalHost, port_)) {
      const std::string description = server_->errorString().toStdString();
      QMetaObject::invokeMethod(receiver_, [r = receiver_, description] { r->listenerFailed(description); },
                                Qt::QueuedConnection);
      return;
    }
    QObject::connect(server_, &QTcpServer::newConnection, context_, [this] { acceptPending(); });
    const std::uint16_t bound = server_->serverPort();
    QMetaObject::invokeMethod(receiver_, [r = receiver_, bound] { r->listenerReady(bound); }, Qt::QueuedConnection);
  }

  // Takes up waiting connections while there is room for them, each read at once: a request
  // that has fully arrived goes to be answered and leaves its place to the next.
  void acceptPending() {
    acceptQueued_ = false;
    while (server_->hasPendingConnections()) {
      if (!makeRoom()) {
        waitForRoom();
        return;
      }
      QTcpSocket* socket = server_->nextPendingConnection();
      const std::uint64_t id = nextID_++;
      Connection& connection = connections_[id];
      connection.socket = socket;
      connection.acceptedAt = clock_.now(platform::ClockKind::uptime);
      connection.lastActivity = connection.acceptedAt;
      connection.reply = ReplyDescriptor(socket->socketDescriptor());
      open_.fetch_add(1);
      arm(id);
      QObject::connect(socket, &QTcpSocket::readyRead, context_, [this, id] { readAvailable(id); });
      QObject::connect(socket, &QTcpSocket::disconnected, context_, [this, id] { peerEnded(id); });
      QObject::connect(socket, &QTcpSocket::errorOccurred, context_, [this, id](QAbstractSocket::SocketError error) {
        // The peer's close is the disconnect that follows; anything else ends the connection.
        if (error != QAbstractSocket::RemoteHostClosedError) drop(id);
      });
      readArrived(id);
    }
  }

  int readingCount() const {
    int reading = 0;
    for (const auto& [id, connection] : connections_) reading += connection.stage == Stage::reading;
    return reading;
  }
  bool hasRoom() const {
    return readingCount() < CaptionReceiver::kMaxReadingConnections &&
           connections_.size() < std::size_t(CaptionReceiver::kMaxOpenConnections);
  }

  // Room for one more connection. What has arrived in the sockets of those being read is read
  // first; then a connection without progress for its time gives its place up, the one quiet
  // longest first: one whose request has not fully arrived within its time since the accept,
  // or, when all places are held, one whose peer has had its answer that long and stays.
  // Connections whose answer is being made keep theirs.
  bool makeRoom() {
    if (hasRoom()) return true;
    std::vector<std::uint64_t> reading;
    for (const auto& [id, connection] : connections_) {
      if (connection.stage == Stage::reading) reading.push_back(id);
    }
    for (std::uint64_t id : reading) readArrived(id);
    const platform::Nanos now = clock_.now(platform::ClockKind::uptime);
    while (!hasRoom()) {
      const bool readingFull = readingFullNow();
      std::optional<std::uint64_t> quietest;
      for (const auto& [id, connection] : connections_) {
        const auto due = givesUpAt(connection, readingFull);
        if (!due || now < *due) continue;
        const Connection* best = quietest ? &connections_.at(*quietest) : nullptr;
        if (!best || quietSince(connection) < quietSince(*best) ||
            (quietSince(connection) == quietSince(*best) && id < *quietest)) {
          quietest = id;
        }
      }
      if (!quietest) return false;
      connections_.at(*quietest).socket->abort();
      drop(*quietest);
    }
    return true;
  }

  static platform::Nanos giveUpAfter() { return platform::seconds(CaptionReceiver::kGiveUpAfterSeconds); }
  bool readingFullNow() const { return readingCount() >= CaptionReceiver::kMaxReadingConnections; }
  // When a connection may give its place up; never while its answer is being made, and, while
  // the places of those being read are what is short, only one of them.
  static std::optional<platform::Nanos> givesUpAt(const Connection& connection, bool readingFull) {
    switch (connection.stage) {
      case Stage::reading: return connection.acceptedAt + giveUpAfter();
      case Stage::closing:
        if (readingFull) return std::nullopt;
        return connection.answeredAt + giveUpAfter();
      case Stage::handling: return std::nullopt;
    }
    return std::nullopt;
  }
  static platform::Nanos quietSince(const Connection& connection) {
    return connection.stage == Stage::closing ? connection.answeredAt : connection.lastActivity;
  }

  // No room yet: the waiting connections are taken up once a held one reaches its time, or
  // sooner when one ends.
  void waitForRoom() {
    const bool readingFull = readingFullNow();
    std::optional<platform::Nanos> first;
    for (const auto& [id, connection] : connections_) {
      const auto due = givesUpAt(connection, readingFull);
      if (due && (!first || *due < *first)) first = due;
    }
    if (roomTimer_ != 0) clock_.cancel(roomTimer_);
    roomTimer_ = 0;
    if (!first) return;
    const platform::Nanos delay = std::max(platform::Nanos(0), *first - clock_.now(platform::ClockKind::uptime));
    roomTimer_ = clock_.scheduleAfter(platform::ClockKind::uptime, delay, [shared = shared_, this] {
      std::lock_guard lock(shared->mutex);
      if (shared->context == nullptr) return;
      QMetaObject::invokeMethod(
          shared->context,
          [this] {
            roomTimer_ = 0;
            acceptPending();
          },
          Qt::QueuedConnection);
    });
  }

  // A place was freed: the waiting connections are looked at once the current event is done.
  // Queued on the listener: a place freed while the teardown already waits in this thread's
  // queue (a peer hanging up, an answer going out) is then dropped with the listener rather
  // than run after it.
  void roomFreed() {
    if (acceptQueued_) return;
    acceptQueued_ = true;
    QMetaObject::invokeMethod(server_, [this] { acceptPending(); }, Qt::QueuedConnection);
  }

  // What the system already holds for the connection, read now rather than at its next turn.
  void readArrived(std::uint64_t id) {
    auto found = connections_.find(id);
    if (found == connections_.end()) return;
    QTcpSocket* socket = found->second.socket;
    // Only when the system holds bytes: a wait that times out counts as the socket's error.
    int held = 0;
    if (::ioctl(int(socket->socketDescriptor()), FIONREAD, &held) == 0 && held > 0) socket->waitForReadyRead(0);
    readAvailable(id);
  }

  void arm(std::uint64_t id) {
    auto found = connections_.find(id);
    if (found == connections_.end()) return;
    if (found->second.timer != 0) clock_.cancel(found->second.timer);
    found->second.timer =
        clock_.scheduleAfter(platform::ClockKind::uptime, readTimeout_, [shared = shared_, this, id] {
          std::lock_guard lock(shared->mutex);
          if (shared->context == nullptr) return;
          QMetaObject::invokeMethod(shared->context, [this, id] { expire(id); }, Qt::QueuedConnection);
        });
  }

  void expire(std::uint64_t id) {
    auto found = connections_.find(id);
    if (found == connections_.end() || found->second.stage == Stage::handling) return;
    found->second.timer = 0;
    found->second.socket->abort();
    drop(id);
  }

  void readAvailable(std::uint64_t id) {
    auto found = connections_.find(id);
    if (found == connections_.end()) return;
    Connection& connection = found->second;
    while (connection.stage != Stage::handling && connection.socket->bytesAvailable() > 0) {
      const QByteArray chunk = connection.socket->read(kReadLimit);
      if (chunk.isEmpty()) break;
      connection.lastActivity = clock_.now(platform::ClockKind::uptime);
      // After the answer the rest of what the peer sends is read and dropped, so that the
      // close is orderly and the peer sees the answer rather than a reset.
      if (connection.stage == Stage::closing) continue;
      connection.buffer.append(chunk.constData(), std::size_t(chunk.size()));
      auto parsed = CaptionHTTP::parse(connection.buffer, CaptionHTTP::kLimit);
      if (std::holds_alternative<CaptionHTTP::NeedMoreData>(parsed)) continue;
      if (std::holds_alternative<CaptionHTTP::TooLarge>(parsed)) {
        answer(id, CaptionHTTP::response(413, std::nullopt));
        return;
      }
      if (std::holds_alternative<CaptionHTTP::Malformed>(parsed)) {
        answer(id, CaptionHTTP::response(400, std::nullopt));
        return;
      }
      connection.stage = Stage::handling;
      roomFreed();
      connection.buffer.clear();
      if (connection.timer != 0) clock_.cancel(connection.timer);
      connection.timer = 0;
      auto request = std::get<CaptionHTTP::ParsedRequest>(std::move(parsed));
      QMetaObject::invokeMethod(
          receiver_, [r = receiver_, id, request = std::move(request)]() mutable { r->handleRequest(id, std::move(request)); },
          Qt::QueuedConnection);
      return;
    }
  }

  // The peer's end of the stream: the connection ends, unless a whole request of it is being
  // handled, whose answer then goes out on the reply descriptor.
  void peerEnded(std::uint64_t id) {
    auto found = connections_.find(id);
    if (found == connections_.end()) return;
    if (found->second.stage == Stage::handling && found->second.reply.get() >= 0) {
      found->second.peerDone = true;
      return;
    }
    drop(id);
  }

  void answer(std::uint64_t id, const std::string& bytes) {
    auto found = connections_.find(id);
    if (found == connections_.end() || found->second.stage == Stage::closing) return;
    Connection& connection = found->second;
    connection.stage = Stage::closing;
    connection.answeredAt = clock_.now(platform::ClockKind::uptime);
    roomFreed();
    connection.buffer.clear();
    connection.buffer.shrink_to_fit();
    if (connection.peerDone) {
      connection.unsent = bytes;
      arm(id);
      writeRest(id);
      return;
    }
    connection.socket->write(bytes.data(), qint64(bytes.size()));
    connection.socket->flush();
    // The whole answer is in the kernel's hands once nothing waits in Qt's buffer; then the
    // write side is shut so that the peer reads the end of the answer.
    QTcpSocket* socket = connection.socket;
    auto shutWrite = [socket] {
      if (socket->bytesToWrite() == 0) ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
    };
    QObject::connect(socket, &QTcpSocket::bytesWritten, context_, shutWrite);
    shutWrite();
    arm(id);
  }

  // Writes what the kernel takes of the answer without waiting, then waits for room; the
  // whole answer written, the connection ends. The read time-out bounds the wait.
  void writeRest(std::uint64_t id) {
    auto found = connections_.find(id);
    if (found == connections_.end()) return;
    Connection& connection = found->second;
    const int fd = connection.reply.get();
    while (!connection.unsent.empty()) {
      const ssize_t n = ::send(fd, connection.unsent.data(), connection.unsent.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!connection.writable) {
          connection.writable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
          QObject::connect(connection.writable.get(), &QSocketNotifier::activated, context_,
                           [this, id] { writeRest(id); });
        }
        return;
      }
      if (n <= 0) break;
      connection.unsent.erase(0, std::size_t(n));
    }
    if (connection.unsent.empty()) ::shutdown(fd, SHUT_WR);
    drop(id);
  }

  void drop(std::uint64_t id) {
    auto found = connections_.find(id);
    if (found == connections_.end()) return;
    if (found->second.timer != 0) clock_.cancel(found->second.timer);
    QTcpSocket* socket = found->second.socket;
    // The wait for room may be what called: it goes once its signal has returned.
    if (QSocketNotifier* writable = found->second.writable.release()) {
      writable->setEnabled(false);
      writable->deleteLater();
    }
    connections_.erase(found);
    open_.fetch_sub(1);
    roomFreed();
    socket->disconnect(context_);
    socket->abort();
    socket->deleteLater();
  }

  CaptionReceiver* receiver_;
  platform::Clock& clock_;
  std::uint16_t port_;
  platform::Nanos readTimeout_;
  QThread thread_;
  QObject* context_ = nullptr;
  QTcpServer* server_ = nullptr;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::unordered_map<std::uint64_t, Connection> connections_;
  std::uint64_t nextID_ = 1;
  std::atomic<int> open_{0};
  platform::TimerId roomTimer_ = 0;
  bool acceptQueued_ = false;
};

std::string CaptionReceiver::companionExtensionID() { return OSTREL_COMPANION_EXTENSION_ID; }

const std::string& CaptionReceiver::extensionStorePageURL() {
  static const std::string url = OSTREL_COMPANION_STORE_PAGE;
  return url;
}

CaptionReceiver::CaptionReceiver(MeetingRecorder& recorder, platform::notify::NotificationCenter& notifications,
                                 platform::Clock& clock, Options options, QObject* parent)
    : QObject(parent), recorder_(recorder), notifications_(notifications), clock_(clock), options_(std::move(options)) {}

CaptionReceiver::~CaptionReceiver() = default;

int CaptionReceiver::openConnectionCount() const { return server_ ? server_->openConnections() : 0; }

void CaptionReceiver::start() {
  if (server_) return;
  server_ = std::make_unique<CaptionServer>(this, clock_, options_.port, options_.readTimeout);
}

void CaptionReceiver::listenerReady(std::uint16_t port) {
  boundPort_ = port;
  log_.info("listen started port=" + std::to_string(port));
  setListening(true);
  setLastError(std::nullopt);
}

void CaptionReceiver::listenerFailed(const std::string& description) {
  const std::string port = std::to_string(options_.port);
  log_.error("listen failed port=" + port + " error=" + description);
  setListening(false);
  setLastError("listen 失敗（ポート " + port + " 使用中など）: " + description);
  requestBindFailureNotice();
}

void CaptionReceiver::setListening(bool listening) {
  platform::assignIfChanged(this, isListening_, listening, &CaptionReceiver::isListeningChanged);
}

void CaptionReceiver::setLastError(std::optional<std::string> error) {
  platform::assignIfChanged(this, lastError_, std::move(error), &CaptionReceiver::lastErrorChanged);
}

void CaptionReceiver::post(platform::notify::NotificationRequest request) {
  QPointer<CaptionReceiver> self(this);
  platform::spawn(this, [self, request = std::move(request)](platform::CancellationToken) -> QCoro::Task<void> {
    auto asking = self->notifications_.requestAuthorization();
    const bool granted = co_await asking;
    if (!granted || !self) co_return;
    auto adding = self->notifications_.add(request);
    co_await adding;
  });
}

void CaptionReceiver::requestBindFailureNotice() {
  if (notifiedBindFailure_) return;
  notifiedBindFailure_ = true;
  const std::string port = std::to_string(options_.port);
  post({.identifier = "ostrel.caption.bindfailure",
        .title = "字幕受け口を開始できませんでした",
        .body = "ポート " + port + " が使用中の可能性があります。" + "録音は続けられますが、Meet の話者ラベルは付きません。"});
}

void CaptionReceiver::handleRequest(std::uint64_t connection, CaptionHTTP::ParsedRequest request) {
  QPointer<CaptionReceiver> self(this);
  platform::spawn(this, [self, connection, request = std::move(request)](platform::CancellationToken) -> QCoro::Task<void> {
    if (!self) co_return;
    auto running = self->runRequest(connection, request);
    co_await running;
  });
}

QCoro::Task<void> CaptionReceiver::runRequest(std::uint64_t connection, CaptionHTTP::ParsedRequest request) {
  QPointer<CaptionReceiver> self(this);
  const bool recording = recorder_.phase() == RecorderPhase::recording;
  const auto recordingId = recording ? recorder_.currentID() : std::nullopt;
  struct Routing {
    CaptionHTTP::Routed routed;
    std::optional<CaptionIntake::ValidationError> refusedCaption;
  };
  auto routing = platform::runOn(platform::ThreadPool::shared(),
                                 [&request, extensionID = options_.extensionID, recording, recordingId, port = boundPort_] {
                                   Routing out{CaptionHTTP::route(request, extensionID, recording, recordingId, port), {}};
                                   if (request.method == "POST" && request.path == "/v1/meet-captions" &&
                                       out.routed.status == 400) {
                                     auto validated = CaptionIntake::validate(request.body);
                                     if (!validated) out.refusedCaption = validated.error();
                                   }
                                   return out;
                                 });
  Routing routed = co_await routing;
  if (!self) co_return;
  int status = routed.routed.status;
  std::optional<std::string> body = routed.routed.body;
  if (routed.refusedCaption) rejectCaption(*routed.refusedCaption, request.body);

  for (auto& effect : routed.routed.effects) {
    if (auto* caption = std::get_if<CaptionHTTP::CaptionIntakeEffect>(&effect)) {
      auto appending = platform::runOn(platform::ThreadPool::shared(),
                                       [append = appendSpool, input = caption->input] { return append(input.line, input.code); });
      auto appended = co_await appending;
      if (!self) co_return;
      if (!appended) {
        log_.error("caption spool append failed");
        status = 500;
        body.reset();
        continue;
      }
      captionSpooled(caption->input.code);
    } else if (auto* leave = std::get_if<CaptionHTTP::MeetLeaveEffect>(&effect)) {
      applyMeetLeave(leave->code, leave->source);
    } else if (auto* join = std::get_if<CaptionHTTP::MeetJoinEffect>(&effect)) {
      applyMeetJoin(join->code);
    } else if (auto* mic = std::get_if<CaptionHTTP::MeetMicStateEffect>(&effect)) {
      applyMicState(mic->code, mic->muted, mic->atMs);
    } else if (auto* telemetry = std::get_if<CaptionHTTP::TelemetryIntakeEffect>(&effect)) {
      if (!appendTelemetrySpool) {
        log_.error("telemetry spool append failed: no spool");
        status = 500;
        body.reset();
        continue;
      }
      auto appending = appendTelemetrySpool(telemetry->event);
      auto appended = co_await appending;
      if (!self) co_return;
      if (!appended) {
        log_.error("telemetry spool append failed");
        status = 500;
        body.reset();
        continue;
      }
      acceptTelemetry(telemetry->event.type);
    }
  }
  if (server_) server_->send(connection, CaptionHTTP::response(status, body));
}

void CaptionReceiver::rejectCaption(CaptionIntake::ValidationError error, const std::string& body) {
  log_.notice(std::string("caption rejected reason=") + CaptionIntake::caseName(error));
  const auto code = CaptionIntake::meetingCodeOnly(body);
  if (!code || !isMeetCodeForm(*code)) return;
  rejectedCaptionCounts_[*code] += 1;
}

void CaptionReceiver::captionSpooled(const std::string& code) {
  if (recorder_.phase() == RecorderPhase::recording) {
    recorder_.noteCaptionMeetCode(code);
    trackMeetCodeSwitch(code);
    return;
  }
  if (!notifiedCodes_.insert(code).second) return;
  post({.identifier = "ostrel.caption.notrecording." + code,
        .title = "録音していません",
        .body = "Meet 会議中ですが録音していません。",
        .categoryIdentifier = "OSTREL_CAPTION_NOTREC"});
}

void CaptionReceiver::trackMeetCodeSwitch(const std::string& code) {
  const auto current = recorder_.currentID();
  if (current != switchRecordingID_) {
    switchRecordingID_ = current;
    switchCounts_.clear();
    everActiveCodes_.clear();
    if (auto active = recorder_.currentMeetCode()) everActiveCodes_.insert(*active);
  }
  if (everActiveCodes_.contains(code)) return;
  if (++switchCounts_[code] < 5) return;
  recorder_.applyLiveMeetCode(code);
  everActiveCodes_.insert(code);
  switchCounts_.clear();
}

void CaptionReceiver::applyMeetLeave(const std::string& code, MeetLeaveSource source) {
  presenceLedger_.left[code] = true;
  recorder_.dropMeetMicReport(code);
  if (const auto& choice = recorder_.meetMuteChoice(); choice && choice->first == code) recorder_.clearMeetMuteChoice();
  recorder_.forgetMeetMutePrompt(code);
  recorder_.syncMicMuteWithMeet(clock_.date(), std::nullopt);
  if (meetLeave.handleLeave) meetLeave.handleLeave(code, source);
}

void CaptionReceiver::applyMeetJoin(const std::string& code) {
  presenceLedger_.left[code] = false;
  if (recorder_.phase() == RecorderPhase::recording && recorder_.continuationLeftBeforeStart()) {
    const auto candidate = recorder_.continuationCandidate();
    if (candidate && candidate->meetMeetingCode == code) {
      recorder_.setContinuationLeftBeforeStart(false);
      recorder_.markContinuationEvidence();
    }
  }
  if (meetLeave.handleJoin) meetLeave.handleJoin(code);
}

void CaptionReceiver::applyMicState(const std::string& code, bool muted, double atMs) {
  const platform::Date now = clock_.date();
  std::vector<std::string> stale;
  for (const auto& [held, report] : recorder_.meetMicReports()) {
    if (!isFreshMeetMicReport(report, now)) stale.push_back(held);
  }
  for (const auto& held : stale) recorder_.dropMeetMicReport(held);
  const auto& reports = recorder_.meetMicReports();
  if (auto held = reports.find(code); held != reports.end() && held->second.atMs > atMs) return;
  recorder_.keepMeetMicReport(code, MeetMicReport{muted, atMs, now});
  if (recorder_.activeMeetCode(now) == code) {
    recorder_.syncMicMuteWithMeet(now, muted ? std::nullopt : std::optional<double>(atMs));
  } else {
    recorder_.syncMicMuteWithMeet(now, std::nullopt);
  }
}

void CaptionReceiver::acceptTelemetry(const std::string& type) {
  log_.info("telemetry accepted type=" + type);
  if (uploadTelemetrySoon) uploadTelemetrySoon();
}

}  // namespace ostrel
