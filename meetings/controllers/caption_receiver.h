#pragma once

#include <QObject>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "library/model/continuation_candidate.h"
#include "library/model/telemetry_event.h"
#include "meetings/caption_http.h"
#include "meetings/caption_intake.h"
#include "meetings/controllers/meeting_recorder.h"
#include "platform/clock/clock.h"
#include "platform/core/result.h"
#include "platform/log/logger.h"
#include "platform/notify/notification_center.h"

namespace ostrel {

class CaptionServer;

// The local endpoint of the companion browser extension. Listens on 127.0.0.1 only, reads
// one request per connection on a thread of its own, and applies what the request asks on
// the main thread. Built and started once at launch; main thread.
class CaptionReceiver : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isListening READ isListening NOTIFY isListeningChanged)

 public:
  using AppendSpool = std::function<platform::Result<void, SpoolError>(const CaptionLine&, const std::string&)>;
  // Keeps an accepted telemetry event for the next upload; none refuses telemetry.
  using AppendTelemetrySpool = std::function<QCoro::Task<platform::Result<void, std::string>>(TelemetryEvent)>;
  // Where leaves and joins go (the meet-leave stop); absent hooks do nothing.
  struct PresenceHooks {
    std::function<void(const std::string&, MeetLeaveSource)> handleLeave;
    std::function<void(const std::string&)> handleJoin;
  };

  // Connections whose request is still arriving, read at once. Beyond them, new connections
  // wait in the listen queue; what has fully arrived in a connection's socket is read before
  // anything is dropped, and only a connection that has not delivered its whole request within
  // `kGiveUpAfterSeconds` of its accept gives its place up (the one silent longest first). The
  // extension sends each request whole at once and never has more than a few under way.
  static constexpr int kMaxReadingConnections = 16;
  // All connections held at once, with those whose answer is being made or read.
  static constexpr int kMaxOpenConnections = 64;
  static constexpr double kGiveUpAfterSeconds = 0.5;
  // Connections the system holds for the endpoint before they are taken up.
  static constexpr int kListenQueueLength = 512;

  struct Options {
    std::uint16_t port = CaptionHTTP::kPort;
    std::string extensionID = companionExtensionID();
    // A connection that has not delivered a whole request by then is closed unanswered,
    // so that a slow or stalled sender cannot hold sockets open.
    platform::Nanos readTimeout = platform::seconds(10);
  };

  static std::string companionExtensionID();
  static const std::string& extensionStorePageURL();

  CaptionReceiver(MeetingRecorder& recorder, platform::notify::NotificationCenter& notifications,
                  platform::Clock& clock, Options options, QObject* parent = nullptr);
  CaptionReceiver(MeetingRecorder& recorder, platform::notify::NotificationCenter& notifications,
                  platform::Clock& clock, QObject* parent = nullptr)
      : CaptionReceiver(recorder, notifications, clock, Options{}, parent) {}
  ~CaptionReceiver() override;

  // Opens the endpoint once; a second call does nothing, also after a failure.
  void start();

  bool isListening() const { return isListening_; }
  const std::optional<std::string>& lastError() const { return lastError_; }

  PresenceHooks meetLeave;
  // Asked after an event was kept, so that it goes out soon; none leaves it to the next upload.
  std::function<void()> uploadTelemetrySoon;
  AppendSpool appendSpool = appendMeetCaptionLine;
  AppendTelemetrySpool appendTelemetrySpool;

  const MeetPresenceLedger& presenceLedger() const { return presenceLedger_; }
  std::map<std::string, int>& rejectedCaptionCounts() { return rejectedCaptionCounts_; }

  // The port actually bound (differs from the option only when that was 0).
  std::uint16_t boundPort() const { return boundPort_; }
  // Connections the server thread holds open right now.
  int openConnectionCount() const;

 Q_SIGNALS:
  void isListeningChanged();
  void lastErrorChanged();

 private:
  friend class CaptionServer;

  void listenerReady(std::uint16_t port);
  void listenerFailed(const std::string& description);
  void handleRequest(std::uint64_t connection, CaptionHTTP::ParsedRequest request);
  QCoro::Task<void> runRequest(std::uint64_t connection, CaptionHTTP::ParsedRequest request);
  void rejectCaption(CaptionIntake::ValidationError error, const std::string& body);
  void captionSpooled(const std::string& code);
  void trackMeetCodeSwitch(const std::string& code);
  void applyMeetLeave(const std::string& code, MeetLeaveSource source);
  void applyMeetJoin(const std::string& code);
  void applyMicState(const std::string& code, bool muted, double atMs);
  void acceptTelemetry(const std::string& type);
  void requestBindFailureNotice();
  void post(platform::notify::NotificationRequest request);
  void setListening(bool listening);
  void setLastError(std::optional<std::string> error);

  MeetingRecorder& recorder_;
  platform::notify::NotificationCenter& notifications_;
  platform::Clock& clock_;
  Options options_;
  platform::log::Logger log_{"CaptionReceiver"};
  bool isListening_ = false;
  std::optional<std::string> lastError_;
  std::unique_ptr<CaptionServer> server_;
  std::uint16_t boundPort_ = 0;
  std::set<std::string> notifiedCodes_;
  std::map<std::string, int> switchCounts_;
  std::set<std::string> everActiveCodes_;
  std::optional<std::string> switchRecordingID_;
  bool notifiedBindFailure_ = false;
  MeetPresenceLedger presenceLedger_;
  std::map<std::string, int> rejectedCaptionCounts_;
};

}  // namespace ostrel
