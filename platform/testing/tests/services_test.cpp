/*
 * Checks that the test environment's sound server and session bus really carry data. The first
 * test plays a tone into a sink while a second thread records the sink's monitor, then looks for
 * that tone in the recording by loudness and by frequency. The second registers an object on one
 * bus connection and calls it from another, both on the same thread, so the call is a coroutine.
 * Both tests need their server's address in the environment and fail at once without it.
 */
#include <gtest/gtest.h>

#include <pulse/error.h>
#include <pulse/simple.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QObject>
#include <qcoro/qcorodbus.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <thread>
#include <vector>

namespace {

constexpr int kRate = 48000;

// Opens a mono float stream. A buffer attribute of -1 leaves the choice to the server; `fragsize`
// is 960 samples of 4 bytes, 3840 bytes. On failure the result is null and `error` holds the
// reason.
pa_simple* openStream(pa_stream_direction_t direction, const char* device, int* error) {
  pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, 1};
  pa_buffer_attr attributes{};
  attributes.maxlength = static_cast<uint32_t>(-1);
  attributes.tlength = static_cast<uint32_t>(-1);
  attributes.prebuf = static_cast<uint32_t>(-1);
  attributes.minreq = static_cast<uint32_t>(-1);
  attributes.fragsize = kRate / 50 * sizeof(float);  // 20 ms reads
  return pa_simple_new(nullptr, "services-test", direction, device, "test", &spec, nullptr, &attributes, error);
}

// Energy of one frequency in a block (Goertzel), normalised by the block's energy.
double toneShare(const std::vector<float>& samples, size_t start, size_t count, double frequency) {
  double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / kRate);
  double s1 = 0, s2 = 0, energy = 0;
  for (size_t i = start; i < start + count; ++i) {
    double s0 = samples[i] + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
    energy += samples[i] * samples[i];
  }
  double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
  // A pure sine of amplitude A over N samples has power (A*N/2)^2 and energy A^2*N/2, so the
  // quotient is 1 for a matching tone and near 0 for others. Silence gives 0 instead of a division
  // by zero.
  return energy > 0 ? power / (energy * count / 2.0) : 0;
}

TEST(PulseService, AToneIntoTheNullSinkComesBackFromItsMonitor) {
  ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr);
  int error = 0;
  // Opened before the player, so that the recording can begin before the tone does.
  pa_simple* recorder = openStream(PA_STREAM_RECORD, "vspk.monitor", &error);
  ASSERT_NE(recorder, nullptr) << pa_strerror(error);
  pa_simple* player = openStream(PA_STREAM_PLAYBACK, "vspk", &error);
  ASSERT_NE(player, nullptr) << pa_strerror(error);

  std::vector<float> tone(kRate / 2);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * std::sin(2 * std::numbers::pi * 1000.0 * i / kRate);

  std::vector<float> recorded(kRate * 3 / 2);
  // The read blocks until the whole 1.5 s has arrived, so it runs beside the half-second playback.
  std::thread recording([&] {
    int readError = 0;
    pa_simple_read(recorder, recorded.data(), recorded.size() * sizeof(float), &readError);
  });
  ASSERT_EQ(pa_simple_write(player, tone.data(), tone.size() * sizeof(float), &error), 0) << pa_strerror(error);
  ASSERT_EQ(pa_simple_drain(player, &error), 0) << pa_strerror(error);
  recording.join();
  pa_simple_free(player);
  pa_simple_free(recorder);

  // Find the played stretch: the loudest 100 ms window must be the 1 kHz tone.
  const size_t window = kRate / 10;
  size_t loudest = 0;
  double loudestEnergy = 0;
  // Windows of 4800 samples advance by 2400. The half-second tone is five windows long, so some
  // window lies wholly inside it wherever it starts.
  for (size_t start = 0; start + window <= recorded.size(); start += window / 2) {
    double energy = 0;
    for (size_t i = start; i < start + window; ++i) energy += recorded[i] * recorded[i];
    if (energy > loudestEnergy) { loudestEnergy = energy; loudest = start; }
  }
  double rms = std::sqrt(loudestEnergy / window);
  // The RMS of a sine is its amplitude over the square root of 2, here about 0.354.
  EXPECT_NEAR(rms, 0.5 / std::sqrt(2.0), 0.05);
  EXPECT_GT(toneShare(recorded, loudest, window, 1000.0), 0.9);
  // 1000 Hz and 1500 Hz make 100 and 150 whole cycles in a window, so the tone leaks almost
  // nothing into this measurement.
  EXPECT_LT(toneShare(recorded, loudest, window, 1500.0), 0.05);
}

class EchoService : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "com.ostrel.recorder.Test")
 public Q_SLOTS:
  QString Echo(const QString& text) { return text + " (echoed)"; }
};

QCoro::Task<QString> callEcho(QDBusConnection& client) {
  auto call = QDBusMessage::createMethodCall("com.ostrel.recorder.Test", "/test", "com.ostrel.recorder.Test", "Echo");
  call << QStringLiteral("録音");
  // The service answers on this thread, so the call must not block it.
  QDBusReply<QString> reply = co_await client.asyncCall(call);
  // An error's message is returned as the text, so that a failed comparison shows it.
  co_return reply.isValid() ? reply.value() : reply.error().message();
}

TEST(DbusService, AMethodCallCrossesThePrivateSessionBus) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr);
  // Connections are shared by name; the two different names give two separate connections.
  QDBusConnection server = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "server");
  ASSERT_TRUE(server.isConnected()) << server.lastError().message().toStdString();
  EchoService service;
  ASSERT_TRUE(server.registerService("com.ostrel.recorder.Test"));
  ASSERT_TRUE(server.registerObject("/test", &service, QDBusConnection::ExportAllSlots));

  QDBusConnection client = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "client");
  // `waitFor` runs an event loop until the coroutine ends, which lets the service answer on this
  // thread.
  EXPECT_EQ(QCoro::waitFor(callEcho(client)), QStringLiteral("録音 (echoed)"));
  EXPECT_NE(client.baseService(), server.baseService());
}

}  // namespace

#include "services_test.moc"
