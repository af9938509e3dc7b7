#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/audio/pulse/pulse_context.h"
#include "platform/core/error.h"
#include "platform/core/result.h"

struct pa_stream;

namespace platform::audio::pulse {

// A FLOAT32LE record stream on the shared context, for every capture that reads the sound
// server: it connects corked, delivers each chunk the server hands over with the
// CLOCK_MONOTONIC time of its first frame, and reports once when the stream ends without
// being asked to. Re-blocking into fixed buffer sizes is the caller's business.
//
// Every method takes the context's lock itself; call none from the loop's thread. The
// handlers run on the loop's thread with the lock held.
class PulseRecordStream {
 public:
  struct Options {
    // The source to record; empty records the default source and follows its moves.
    std::string sourceName;
    // Shown in the server's stream list.
    std::string mediaName = "OstrelRecorder capture";
    std::uint32_t sampleRate = 48000;
    std::uint8_t channels = 2;
    // The server's fragment size; small keeps host times and supply checks fresh.
    double fragmentSeconds = 0.01;
    // A stream on a named source dies with it instead of moving elsewhere.
    bool dontMove = true;
  };
  // Interleaved float frames; `data` is null for a hole the server reports, which the
  // caller may fill with silence of `bytes` bytes.
  using DataHandler = std::function<void(const void* data, std::size_t bytes, std::uint64_t hostTime)>;
  // The stream failed or was terminated by the server, with its error text.
  using EndHandler = std::function<void(const std::string& reason)>;
  // The server moved the stream to another source (its index, when it has one), or
  // suspended or resumed the source.
  enum class Change { moved, suspended, resumed };
  using ChangeHandler = std::function<void(Change change, std::optional<std::uint32_t> sourceIndex)>;

  // Creates the stream object; nothing is connected yet.
  static Result<std::unique_ptr<PulseRecordStream>, Error> create(std::shared_ptr<PulseContext> context,
                                                                  const Options& options);
  ~PulseRecordStream();
  PulseRecordStream(const PulseRecordStream&) = delete;
  PulseRecordStream& operator=(const PulseRecordStream&) = delete;

  // Connects corked and waits until the server has set the stream up.
  Result<void, Error> connect(DataHandler onData, EndHandler onEnd, ChangeHandler onChange = {});
  // Uncorks: delivery begins.
  Result<void, Error> start();
  // Corks again: delivery pauses and the stream stays connected. Nothing when the stream
  // is not ready.
  void stop();
  // Corks and disconnects; no handler runs after it returns. Any number of times.
  void disconnect();

  bool isConnected() const { return connected_; }
  bool isStarted() const { return started_; }
  // Connected, and both the stream and the server connection are still good.
  bool isReady() const;
  // The source the stream records, once connected.
  std::optional<std::uint32_t> sourceIndex() const;
  const Options& options() const { return options_; }
  PulseContext& context() const { return *context_; }

 private:
  PulseRecordStream(std::shared_ptr<PulseContext> context, const Options& options, pa_stream* stream);
  void onRead(std::size_t bytes);
  void onState();
  void onChange(Change change);
  // With the lock held: whether the server corked or uncorked the stream.
  bool cork(bool corked);

  std::shared_ptr<PulseContext> context_;
  Options options_;
  pa_stream* stream_ = nullptr;
  DataHandler onData_;
  EndHandler onEnd_;
  ChangeHandler onChange_;
  bool connected_ = false;
  bool started_ = false;
  bool disconnecting_ = false;
  bool ended_ = false;
};

// CLOCK_MONOTONIC in nanoseconds: the host time that capture time stamps are given in.
std::uint64_t monotonicNanos();

}  // namespace platform::audio::pulse
