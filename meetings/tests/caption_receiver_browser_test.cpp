/*
 * Checks, with a real Chromium, that CaptionReceiver ignores requests from an ordinary web page.
 * PageServer hands the browser a page whose script posts four requests to the receiver and then
 * reports back through a request to /done. Once that report is in, the test checks that no request
 * had any effect. It then sends the same four bodies with the extension's Origin and expects the
 * effects to appear, which shows that the bodies themselves were good.
 */
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>

#include <stdlib.h>

#include <filesystem>
#include <future>

#include "library/model/storage_locations.h"
#include "meetings/controllers/caption_receiver.h"
#include "meetings/tests/fake_meeting_recorder.h"
#include "meetings/tests/loopback_client.h"
#include "platform/clock/manual_clock.h"
#include "platform/notify/notification_center.h"
#include "platform/testing/qt/run_until_idle.h"

namespace ostrel {
namespace {

using testing::FakeMeetingRecorder;

const std::string kCaptionReceiverBrowserExtension = "abcdefghijklmnopabcdefghijklmnop";
const std::string kCode = "abc-defg-hij";

// Serves one page and takes the page's report of what its requests got.
class PageServer {
 public:
  explicit PageServer(std::string page) : page_(std::move(page)) {
    // Port 0 lets the system choose a free port, which port() reads back, so parallel runs do not
    // collide.
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        // The socket is also the context object, so this handler is dropped when the socket is
        // deleted.
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { serve(socket); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  }
  std::uint16_t port() const { return server_.serverPort(); }
  const std::optional<std::string>& report() const { return report_; }

 private:
  void serve(QTcpSocket* socket) {
    // A request can arrive in several pieces. They are collected per socket until the blank line
    // that ends the headers; the page's own requests here carry no body.
    buffers_[socket] += socket->readAll().toStdString();
    const std::string& request = buffers_[socket];
    if (request.find("\r\n\r\n") == std::string::npos) return;
    // Skips the four characters of "GET " and takes everything up to the next space: in "GET
    // /done?a HTTP/1.1" that space is at 11, so 7 characters, "/done?a", remain.
    const std::string path = request.substr(4, request.find(' ', 4) - 4);
    std::string answer;
    if (path == "/") {
      answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(page_.size()) +
               "\r\nConnection: close\r\n\r\n" + page_;
    } else {
      // Other paths, such as an icon the browser asks for by itself, get the same empty answer but
      // leave the report unset.
      if (path.rfind("/done?", 0) == 0) report_ = path.substr(6);
      answer = "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    }
    // request refers to this entry and must not be used after the erase; path is a copy of its
    // own.
    buffers_.erase(socket);
    socket->write(answer.data(), qint64(answer.size()));
    socket->disconnectFromHost();
  }

  QTcpServer server_;
  std::string page_;
  std::map<QTcpSocket*, std::string> buffers_;
  std::optional<std::string> report_;
};

// A web page runs in a real browser and posts to the endpoint as the extension would. The
// browser sends the page's own Origin, so nothing the page asks for may happen.
TEST(CaptionReceiverBrowserTest, APageInABrowserCannotActForTheExtension) {
  const QString chromium = QStandardPaths::findExecutable("chromium");
  if (chromium.isEmpty()) GTEST_SKIP() << "chromium is not installed";
  // Leftovers from an earlier test would break the check below that the folder does not exist.
  std::filesystem::remove_all(meetCaptionsDirectory());

  platform::ManualClock clock;
  FakeMeetingRecorder recorder;
  // A recording of the meeting named in most of the requests is running, so their lack of effect
  // cannot be put down to there being no recording.
  recorder.startRecording("rec-1", kCode);
  platform::notify::FakeNotificationCenter notifications;
  CaptionReceiver receiver(recorder, notifications, clock, CaptionReceiver::Options{.port = 0, .extensionID = kCaptionReceiverBrowserExtension});
  std::vector<std::string> leaves;
  receiver.meetLeave.handleLeave = [&](const std::string& code, MeetLeaveSource) { leaves.push_back(code); };
  receiver.start();
  // With port 0 the real port is known only once the receiver listens, so boundPort must not be
  // read earlier.
  ASSERT_TRUE(platform::testing::waitUntil([&] { return receiver.isListening(); }));
  const std::string endpoint = "http://127.0.0.1:" + std::to_string(receiver.boundPort());

  const std::vector<std::pair<std::string, std::string>> requests = {
      {"/v1/meet-captions",
       R"({"meetingCode":")" + kCode + R"(","speaker":"Mallory","startMs":1,"endMs":2,"text":"spoofed"})"},
      {"/v1/meet-mic-state", R"({"meetingCode":")" + kCode + R"(","muted":true,"atMs":1})"},
      {"/v1/meet-join", R"({"meetingCode":"zzz-zzzz-zzz"})"},
      {"/v1/meet-leave", R"({"meetingCode":")" + kCode + R"(","source":"leave-click"})"},
  };
  std::string calls;
  for (const auto& [path, body] : requests) {
    // A plain-text body makes these simple requests: the browser sends them without asking
    // first, as a hostile page would.
    calls += "fetch(E + '" + path + "', {method: 'POST', mode: 'no-cors', headers: {'Content-Type': 'text/plain'}, body: '" +
             body + "'}).then(() => 'answered', () => 'failed'),";
  }
  // The report goes to a relative address and so to PageServer, not to the receiver, and only
  // after all four calls have settled.
  PageServer page("<!doctype html><script>const E = '" + endpoint + "';" + "Promise.all([" + calls +
                  "]).then(r => fetch('/done?' + r.join(',')));</script>");

  // The browser's singleton socket path must fit a socket address, so its temporary folder
  // and profile stay short.
  char shortFolder[] = "/tmp/ostrel-chromium-XXXXXX";
  // mkdtemp writes the chosen name over the X characters, which is why shortFolder is a writable
  // array and not a string literal.
  ASSERT_NE(::mkdtemp(shortFolder), nullptr);
  const std::filesystem::path profile(shortFolder);
  QProcess browser;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("TMPDIR", QString::fromStdString(profile.string()));
  browser.setProcessEnvironment(environment);
  browser.start(chromium, {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-extensions",
                           "--user-data-dir=" + QString::fromStdString((profile / "profile").string()),
                           QString::fromStdString("http://127.0.0.1:" + std::to_string(page.port()) + "/")});
  ASSERT_TRUE(browser.waitForStarted(10'000));
  // The wait also ends when the browser exits, so a crash does not cost the full 90 seconds. The
  // second has_value tells a report from an early exit.
  const bool reported = platform::testing::waitUntil(
      [&] { return page.report().has_value() || browser.state() == QProcess::NotRunning; }, std::chrono::seconds(90)) &&
                        page.report().has_value();
  // The browser has to be gone before its profile is deleted, or it could still be writing there.
  // Cleanup comes before the assertion so that a failed run leaves no process behind, and errors
  // in deleting are ignored.
  browser.kill();
  browser.waitForFinished(10'000);
  std::error_code ignored;
  std::filesystem::remove_all(profile, ignored);
  ASSERT_TRUE(reported) << "the page never reported: " << browser.readAllStandardError().right(4000).toStdString();
  // Four answers prove that the requests reached the receiver. Without this, the checks for
  // missing effects would also pass if nothing had been sent.
  EXPECT_EQ(*page.report(), "answered,answered,answered,answered");
  // Lets work that the requests may have queued run first, so that a late effect is not missed by
  // the checks below.
  platform::testing::runUntilIdle();

  EXPECT_FALSE(std::filesystem::exists(meetCaptionsDirectory()));
  EXPECT_TRUE(leaves.empty());
  EXPECT_TRUE(recorder.micReports.empty());
  EXPECT_TRUE(recorder.syncs.empty());
  EXPECT_TRUE(receiver.presenceLedger().left.empty());
  EXPECT_TRUE(recorder.notedCaptionCodes.empty());

  // The same requests with the extension's Origin go through.
  const std::string host = "Host: 127.0.0.1:" + std::to_string(receiver.boundPort());
  for (const auto& [path, body] : requests) {
    const std::string request = testing::httpRequest("POST", path, body, {host, "Origin: chrome-extension://" + kCaptionReceiverBrowserExtension});
    // The exchange blocks until it has its answer, so it runs on another thread while this one
    // waits in waitUntil.
    auto sending = std::async(std::launch::async, [&] { return testing::exchange(receiver.boundPort(), request); });
    platform::testing::waitUntil([&] { return sending.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    EXPECT_EQ(sending.get(), "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n") << path;
  }
  platform::testing::runUntilIdle();
  EXPECT_TRUE(std::filesystem::exists(meetCaptionsDirectory() / (kCode + ".jsonl")));
  EXPECT_EQ(leaves, std::vector<std::string>{kCode});
  EXPECT_EQ(recorder.notedCaptionCodes, std::vector<std::string>{kCode});
  EXPECT_EQ(receiver.presenceLedger().left.size(), 2u);
}

}  // namespace
}  // namespace ostrel
