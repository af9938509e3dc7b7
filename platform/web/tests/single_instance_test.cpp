#include <gtest/gtest.h>

#include <QLocalServer>
#include <QUrlQuery>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <thread>

#include "platform/testing/qt/run_until_idle.h"
#include "platform/testing/support/temporary_directory.h"
#include "platform/web/single_instance.h"

namespace platform::web {
namespace {

// A folder under /tmp: a socket's path holds at most 107 bytes, fewer than the test folders'.
std::unique_ptr<platform::testing::TemporaryDirectory> shortTemporaryDirectory() {
  platform::testing::ScopedEnv base("TMPDIR", "/tmp");
  return std::make_unique<platform::testing::TemporaryDirectory>();
}

// The sign-in's callback comes as a second launch, which first looks whether an instance
// runs: the look is no reopen, which would open the main window behind the setup.
TEST(SingleInstance, ASecondLaunchHandsItsUrlToTheRunningInstanceAndOnlyAReopenComesEmpty) {
  const QString name = QStringLiteral("ostrel-recorder-test-%1").arg(::getpid());
  SingleInstance running(name);
  ASSERT_TRUE(running.listen());
  std::vector<QStringList> received;
  QObject::connect(&running, &SingleInstance::argumentsReceived,
                   [&](const QStringList& arguments) { received.push_back(arguments); });
  std::vector<QUrl> urls;
  QObject::connect(&running, &SingleInstance::urlReceived, [&](const QUrl& url) { urls.push_back(url); });

  SingleInstance second(name);
  EXPECT_FALSE(second.listen());
  bool forwarded = false;
  std::thread launch([&] {
    forwarded = SingleInstance::forward(name, {"--flag", "ostrelrecorder://auth?session=T&state=S"});
  });
  ASSERT_TRUE(platform::testing::waitUntil([&] { return !urls.empty(); }));
  launch.join();
  EXPECT_TRUE(forwarded);
  EXPECT_EQ(urls.size(), 1u);
  EXPECT_EQ(urls[0].scheme(), "ostrelrecorder");
  EXPECT_EQ(QUrlQuery(urls[0]).queryItemValue("session"), "T");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], (QStringList{"--flag", "ostrelrecorder://auth?session=T&state=S"}));

  std::thread reopen([&] { forwarded = SingleInstance::forward(name, {}); });
  ASSERT_TRUE(platform::testing::waitUntil([&] { return received.size() == 2; }));
  reopen.join();
  EXPECT_TRUE(forwarded);
  EXPECT_TRUE(received[1].isEmpty());
}

TEST(SingleInstance, ForwardingWithoutARunningInstanceFails) {
  EXPECT_FALSE(SingleInstance::forward(QStringLiteral("ostrel-recorder-none-%1").arg(::getpid()), {"x"}, 200));
}

TEST(SingleInstance, TheChannelIsInAFolderOfTheUsersAloneAndAListenerOnTheOldNameIsNotTakenForIt) {
  const auto base = shortTemporaryDirectory();
  const platform::testing::TemporaryDirectory& temporary = *base;
  platform::testing::ScopedEnv tmp("TMPDIR", temporary.path().c_str());
  const std::string runtime = (temporary.path() / "runtime").string();
  ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
  const std::string shared = (temporary.path() / "shared").string();
  ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);

  // Someone listens on the name in the shared temporary folder that every user can reach.
  QLocalServer squatter;
  squatter.setSocketOptions(QLocalServer::WorldAccessOption);
  ASSERT_TRUE(squatter.listen(QStringLiteral("ostrel-recorder-%1").arg(::getuid())));

  struct Case {
    const char* runtimeFolder;
    std::string expectedFolder;
  };
  const std::string own = temporary.path().string() + "/ostrel-recorder-runtime-" + std::to_string(::getuid());
  for (const Case& c : {Case{runtime.c_str(), runtime}, Case{shared.c_str(), own}, Case{nullptr, own}}) {
    SCOPED_TRACE(c.expectedFolder);
    platform::testing::ScopedEnv xdg("XDG_RUNTIME_DIR", c.runtimeFolder);
    const QString name = SingleInstance::defaultName();
    EXPECT_EQ(name.toStdString(), c.expectedFolder + "/ostrel-recorder.sock");
    struct stat info {};
    ASSERT_EQ(::lstat(c.expectedFolder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    SingleInstance running(name);
    EXPECT_TRUE(running.listen()) << "the other listener is not this user's running instance";
  }
  // A folder of that name made by another: no channel rather than one others could reach.
  ASSERT_EQ(::chmod(own.c_str(), 0755), 0);
  platform::testing::ScopedEnv xdg("XDG_RUNTIME_DIR", nullptr);
  EXPECT_TRUE(SingleInstance::defaultName().isEmpty());
  EXPECT_FALSE(SingleInstance(SingleInstance::defaultName()).listen());
  EXPECT_FALSE(SingleInstance::forward(SingleInstance::defaultName(), {"x"}, 200));
}

// In a child that runs as the user "nobody": listens at `path` and writes to `report` how
// many bytes its first two connections sent, or connects to `path` and sends `message`.
pid_t asNobody(const std::string& path, bool listens, const std::string& message, int report) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (listens) {
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) ::_exit(3);
    ::chmod(path.c_str(), 0777);
    const char ready = 'r';
    (void)::write(report, &ready, 1);
    long total = 0;
    for (int connection = 0; connection < 2; ++connection) {
      const int peer = ::accept(fd, nullptr, nullptr);
      char buffer[256];
      for (ssize_t n; (n = ::read(peer, buffer, sizeof buffer)) > 0;) total += n;
      ::close(peer);
    }
    (void)::write(report, &total, sizeof total);
    ::_exit(0);
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
  (void)::write(fd, message.data(), message.size());
  ::close(fd);
  ::_exit(0);
}

TEST(SingleInstance, NeitherEndTrustsAPeerOfAnotherUser) {
  if (::getuid() != 0) GTEST_SKIP() << "needs to run a process as another user";
  const auto base = shortTemporaryDirectory();
  const platform::testing::TemporaryDirectory& temporary = *base;
  ASSERT_EQ(::chmod(temporary.path().c_str(), 0777), 0);
  const std::string path = (temporary.path() / "instance.sock").string();
  const std::string callback = "ostrelrecorder://auth?session=SECRET&state=S";

  // Another user listens where a second launch looks: it is handed nothing.
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  const pid_t listener = asNobody(path, true, {}, pipe[1]);
  char ready = 0;
  ASSERT_EQ(::read(pipe[0], &ready, 1), 1);
  EXPECT_FALSE(SingleInstance::forward(QString::fromStdString(path), {QString::fromStdString(callback)}, 2000));
  // The user's own launch takes the place of the other user's socket, which still listens, and
  // refuses its messages.
  SingleInstance running(QString::fromStdString(path));
  ASSERT_TRUE(running.listen()) << "another user's listener was taken for the running instance";
  long received = -1;
  ASSERT_EQ(::read(pipe[0], &received, sizeof received), ssize_t(sizeof received));
  EXPECT_EQ(received, 0) << "the token went to another user";
  int status = 0;
  ::waitpid(listener, &status, 0);
  ::close(pipe[0]);
  ::close(pipe[1]);
  ASSERT_EQ(::chmod(path.c_str(), 0777), 0);
  std::vector<QUrl> urls;
  QObject::connect(&running, &SingleInstance::urlReceived, [&](const QUrl& url) { urls.push_back(url); });
  const pid_t sender = asNobody(path, false, "ostrelrecorder://auth?session=FORGED", -1);
  bool ended = false;
  ASSERT_TRUE(platform::testing::waitUntil([&] { return ended = ended || ::waitpid(sender, &status, WNOHANG) == sender; }));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user reached the socket";
  platform::testing::runUntilIdle(std::chrono::milliseconds(200));
  EXPECT_TRUE(urls.empty());
  // The user's own second launch is still heard.
  std::thread launch([&] { SingleInstance::forward(QString::fromStdString(path), {QString::fromStdString(callback)}); });
  ASSERT_TRUE(platform::testing::waitUntil([&] { return !urls.empty(); }));
  launch.join();
  EXPECT_EQ(QUrlQuery(urls[0]).queryItemValue("session"), "SECRET");
}

}  // namespace
}  // namespace platform::web
