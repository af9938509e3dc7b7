/*
 * Converts an audio file of any readable format to raw mono floats at a target rate and returns
 * them as a mapped, disk-backed source. makeDiskBackedSource opens the input, creates a temporary
 * file, lets streamConvert mix down, resample and write block by block, then closes the file and
 * maps it read-only. Memory use for samples thus depends on the block size and not on the length
 * of the audio. Errors travel as StepError and are turned into AudioSourceError in one place,
 * failWith.
 */
#include "vantrel/shared/audio_source_factory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

#include "platform/core/standard_paths.h"
#include "platform/crypto/random.h"
#include "platform/fs/write_all.h"
#include "platform/json/json_writer.h"
#include "vantrel/shared/media_bridge.h"

namespace vantrel {
namespace {

using platform::fail;

constexpr uint32_t kInputFrames = 16384;

std::string errnoText(int code) {
  char buffer[256];
  // The GNU strerror_r returns the text's address, which need not be buffer, so the returned
  // pointer is the one to use.
  return strerror_r(code, buffer, sizeof buffer);
}

// A failure that is not an AudioSourceError yet: the platform's own.
struct PlatformFailure {
  std::string description;
};

using StepError = std::variant<AudioSourceError, PlatformFailure>;

platform::Result<void, StepError> writeAllAudioSourceFactory(int fd, const float* samples, size_t count) {
  if (!platform::fs::writeAll(fd, samples, count * sizeof(float))) {
    return fail(StepError(PlatformFailure{errnoText(errno)}));
  }
  return {};
}

// Converts the whole file into `fd`, 16384 input frames at a time; returns the samples written.
platform::Result<uint64_t, StepError> streamConvert(AudioFileReader& reader, Resampler* resampler, int fd) {
  const AudioFormat& format = reader.processingFormat();
  auto input = PcmBuffer::make(format, kInputFrames);
  if (!input) {
    return fail(StepError(AudioSourceError{"Failed to allocate input buffer (" + std::to_string(kInputFrames) + " frames)"}));
  }
  const size_t channels = static_cast<size_t>(format.channelCount);
  // Averaging keeps the mix within the range of its channels: 0.5 and 0.25 become 0.75 * 0.5 =
  // 0.375.
  const float scale = 1.0f / static_cast<float>(channels);
  std::vector<float> mono;
  std::vector<std::vector<float>> output(1);
  uint64_t total = 0;
  // Appends a block to the file, counts it in samples rather than bytes, and empties the vector so
  // that no block is written twice.
  auto emit = [&](std::vector<float>& samples) -> platform::Result<void, StepError> {
    if (samples.empty()) return {};
    if (auto written = writeAllAudioSourceFactory(fd, samples.data(), samples.size()); !written) return written;
    total += samples.size();
    samples.clear();
    return {};
  };
  while (true) {
    auto read = reader.read(*input, kInputFrames);
    if (!read) return fail(StepError(AudioSourceError{"Failed while reading audio: " + read.error().description}));
    // A read of zero frames marks the end of the input, not an error.
    if (*read == 0) break;
    mono.assign(*read, 0.0f);
    for (uint32_t i = 0; i < *read; ++i) {
      float sum = 0;
      for (size_t c = 0; c < channels; ++c) sum += input->channels[c][i];
      mono[i] = channels == 1 ? sum : sum * scale;
    }
    // Rates already match, so the mix is written as it is.
    if (resampler == nullptr) {
      if (auto emitted = emit(mono); !emitted) return fail(emitted.error());
      continue;
    }
    if (auto pushed = resampler->push({mono.data()}, *read, output); !pushed) {
      return fail(StepError(AudioSourceError{"Audio conversion failed: " + pushed.error().description}));
    }
    if (auto emitted = emit(output[0]); !emitted) return fail(emitted.error());
  }
  if (resampler != nullptr) {
    // Fetches what the resampler still holds after the last block; without it the end of the audio
    // would be missing from the file.
    if (auto flushed = resampler->flush(output); !flushed) {
      return fail(StepError(AudioSourceError{"Audio conversion failed: " + flushed.error().description}));
    }
    if (auto emitted = emit(output[0]); !emitted) return fail(emitted.error());
  }
  return total;
}

class FileCloser {
 public:
  explicit FileCloser(int fd) : fd_(fd) {}
  ~FileCloser() { release(); }
  // Closes at most once: the descriptor becomes -1, so the destructor does nothing after an
  // explicit call. The result lets the caller notice a failed close, which the destructor cannot
  // report.
  int release() {
    int rc = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

}  // namespace

std::filesystem::path AudioSourceFactory::makeTemporaryFileURL() {
  // A random name keeps concurrent conversions apart.
  return platform::StandardPaths::temporary() / ("vantrel-streaming-" + platform::crypto::randomUUIDString() + ".raw");
}

platform::Result<AudioSourceFactory::Made, AudioSourceError> AudioSourceFactory::makeDiskBackedSource(
    const std::filesystem::path& url, int targetSampleRate) const {
  const auto started = std::chrono::steady_clock::now();
  // Stays empty until this call has a file of its own; failWith removes whatever it names.
  std::filesystem::path file;
  auto failWith = [&](StepError error) -> platform::Result<Made, AudioSourceError> {
    // A failed call leaves no temporary file behind.
    if (!file.empty()) {
      std::error_code ignored;
      std::filesystem::remove(file, ignored);
    }
    // An AudioSourceError passes through unchanged and unlogged; a platform failure gets a prefix
    // and is logged first.
    if (auto* own = std::get_if<AudioSourceError>(&error)) return fail(*own);
    std::string text = "Streaming audio source creation failed: " + std::get<PlatformFailure>(error).description;
    logger_.error(text);
    return fail(AudioSourceError{text});
  };

  auto opened = AudioFileReader::open(url);
  if (!opened) return failWith(PlatformFailure{opened.error().description});
  AudioFileReader& reader = **opened;
  const AudioFormat input = reader.processingFormat();
  const AudioFormat target = AudioFormat::monoFloat(targetSampleRate);

  file = makeTemporaryFileURL();
  // O_EXCL refuses a path that already exists, and mode 0600 limits the file to its owner.
  int fd = ::open(file.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::string path = file.string();
    // Nothing was created, so failWith must not delete a file at this path that belongs to someone
    // else. The path is copied beforehand for the message.
    file.clear();
    return failWith(AudioSourceError{"Failed to create temporary audio buffer at " + path});
  }
  FileCloser closer(fd);

  std::unique_ptr<Resampler> resampler;
  if (input.sampleRate != target.sampleRate) {
    // One channel is enough, as streamConvert mixes down before it resamples.
    auto made = Resampler::create(input.sampleRate, target.sampleRate, 1, Resampler::Quality::standard);
    if (!made) {
      return failWith(AudioSourceError{"Unsupported audio format " + input.description() +
                                       "; failed to create converter"});
    }
    resampler = std::move(*made);
  }
  logger_.debug("Streaming conversion " + platform::json::swiftDescription(input.sampleRate) + "Hz\u00d7" +
                std::to_string(input.channelCount) + "ch \u2192 " +
                platform::json::swiftDescription(target.sampleRate) + "Hz\u00d7" +
                std::to_string(target.channelCount) + "ch");

  auto written = streamConvert(reader, resampler.get(), fd);
  if (!written) {
    std::string description = std::holds_alternative<AudioSourceError>(written.error())
                                  ? std::get<AudioSourceError>(written.error()).description()
                                  : std::get<PlatformFailure>(written.error()).description;
    logger_.error("Streaming conversion failed before file mapping: " + description);
    return failWith(written.error());
  }
  // Data is flushed and the descriptor closed before the size is read. If fsync fails, release is
  // skipped here and the destructor of closer closes the descriptor.
  if (::fsync(fd) != 0 || closer.release() != 0) return failWith(PlatformFailure{errnoText(errno)});

  struct stat info{};
  if (::stat(file.c_str(), &info) != 0) return failWith(PlatformFailure{errnoText(errno)});
  logger_.debug("Streaming audio temp file size=" + std::to_string(info.st_size) + " bytes");
  logger_.debug("Streaming audio total samples=" + std::to_string(*written));

  std::shared_ptr<const DiskBackedAudioSampleSource::Mapping> mapping;
  // mmap rejects a length of zero, so an empty conversion keeps a null mapping and yields a source
  // with 0 samples.
  if (info.st_size > 0) {
    int readFd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (readFd < 0) return failWith(PlatformFailure{errnoText(errno)});
    void* data = ::mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_SHARED, readFd, 0);
    // Saved at once, since the close below may overwrite errno. The mapping itself does not need
    // the descriptor to stay open.
    int mapError = errno;
    ::close(readFd);
    if (data == MAP_FAILED) return failWith(PlatformFailure{errnoText(mapError)});
    // From here the mapping object owns the memory and unmaps it when its last holder is gone.
    mapping = std::make_shared<DiskBackedAudioSampleSource::Mapping>(data, static_cast<size_t>(info.st_size));
  }
  DiskBackedAudioSampleSource source(mapping, file);
  // The source derives its count from the file size, 64000 bytes being 16000 samples. A difference
  // from the count written is only logged, and the mapped count is the one used.
  if (source.sampleCount() != *written) {
    logger_.warning("Mapped sample count mismatch (reported=" + std::to_string(source.sampleCount()) +
                    ", tracked=" + std::to_string(*written) + "); continuing");
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // On success the temporary file stays on disk until cleanup is called on the source. The seconds
  // cover the whole call, from opening the input to mapping the result.
  return Made{std::move(source), seconds};
}

}  // namespace vantrel
