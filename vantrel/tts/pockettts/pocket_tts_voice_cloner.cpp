/*
 * Turns a recording into the prompt rows of a voice and keeps those rows on disk as raw floats. A
 * file is resampled to 24 kHz mono, checked for length, cut at ten seconds and run through the
 * encoder; the frames that cover the recording are then copied out of the encoder's array. Saving
 * and loading apply the same limits, whole rows and at most 125 of them, so a prompt that was
 * saved can be loaded again. Failures travel back as results with a message, and the logger is the
 * only state that outlives a call.
 */
#include "vantrel/tts/pockettts/pocket_tts_voice_cloner.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/fs/atomic_file.h"
#include "platform/core/half.h"
#include "vantrel/shared/app_logger.h"
#include "vantrel/shared/audio_converter.h"
#include "vantrel/tts/pockettts/pocket_tts_constants.h"

namespace vantrel::PocketTtsVoiceCloner {
namespace {

using platform::fail;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
// Values per prompt row. Encoder output, prompts to be saved and loaded files are all measured
// against it.
constexpr std::int64_t kWidth = PocketTtsConstants::embeddingDim;

// Built on first use, so it does not depend on the initialisation order of other globals.
const AppLogger& logger() {
  static const AppLogger instance("PocketTtsVoiceCloner");
  return instance;
}

// For messages: 0.64 becomes "0.6", where std::to_string would print six decimals.
std::string oneDecimal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

}  // namespace

// The converter is asked for mono floats at the rate cloneVoice assumes when it turns a sample
// count into seconds.
PocketTtsResult<std::vector<float>> loadReferenceAudio(const std::filesystem::path& file) {
  AudioConverter converter(AudioFormat::monoFloat(static_cast<double>(sampleRate)), false);
  auto samples = converter.resampleAudioFile(file);
  if (!samples) return fail(processingFailed("Failed to load audio file: " + describe(samples.error())));
  // An empty result counts as a failure, so a successful call gives at least one sample.
  if (samples->empty()) {
    return fail(processingFailed("Failed to load audio file: " +
                                 PocketTTSError::processingFailed("Audio file contains no samples").errorDescription()));
  }
  return std::move(samples).value();
}

// Copies element by element through the array's strides, because the storage may be padded between
// rows. Batch index 0 is implied, so strides[0] plays no part. The caller must ask for no more
// rows and columns than the array has; nothing here checks that.
PocketTtsResult<std::vector<float>> extractFrames(const MLMultiArray& array, std::int64_t rows, std::int64_t columns) {
  const auto& strides = array.strides();
  // Without three strides the rows are taken as tightly packed.
  std::int64_t rowStride = columns;
  std::int64_t columnStride = 1;
  if (strides.size() >= 3) {
    rowStride = strides[1];
    columnStride = strides[2];
  }
  std::vector<float> values(static_cast<std::size_t>(rows * columns));
  // Strides count elements, not bytes. With a row stride of 1088 and 1024 columns, row 2 column 5
  // is read at 2 * 1088 + 5 = 2181 and stored at 2 * 1024 + 5 = 2053.
  const auto gather = [&](auto read) {
    for (std::int64_t i = 0; i < rows; ++i) {
      for (std::int64_t j = 0; j < columns; ++j) values[i * columns + j] = read(i * rowStride + j * columnStride);
    }
  };
  switch (array.dataType()) {
    // Half floats are held as raw 16-bit patterns and must be widened by conversion, not by a cast
    // of the integer.
    case MLMultiArrayDataType::float16: {
      const auto* halves = static_cast<const std::uint16_t*>(array.dataPointer());
      gather([halves](std::int64_t at) { return platform::halfToFloat(halves[at]); });
      break;
    }
    case MLMultiArrayDataType::float32: {
      const auto* data = static_cast<const float*>(array.dataPointer());
      gather([data](std::int64_t at) { return data[at]; });
      break;
    }
    case MLMultiArrayDataType::float64: {
      const auto* data = static_cast<const double*>(array.dataPointer());
      gather([data](std::int64_t at) { return static_cast<float>(data[at]); });
      break;
    }
    case MLMultiArrayDataType::int32:
    case MLMultiArrayDataType::int8:
      return fail(processingFailed(std::string("Encoder conditioning of type ") +
                                   platform::ml::dataTypeName(array.dataType()) + " is not floating point"));
  }
  return values;
}

// Expects mono samples at 24 kHz. Checks the length, fills the fixed-size input, runs the encoder,
// then keeps the frames that belong to the recording.
PocketTtsResult<PocketTtsVoiceData> cloneVoice(const std::vector<float>& samples, const platform::ml::MLModel& encoder) {
  const auto count = static_cast<std::int64_t>(samples.size());
  const double duration = static_cast<double>(count) / static_cast<double>(sampleRate);
  // Measured before the cut to maxSamples, so exactly 24000 samples pass and 23999 do not.
  if (duration < minDurationSeconds) {
    return fail(processingFailed("Audio too short for voice cloning: " + oneDecimal(duration) + "s " + "(minimum " +
                                 oneDecimal(minDurationSeconds) + "s required)"));
  }
  // Audio past 240000 samples is ignored, while the logged duration is still that of the whole
  // recording.
  const std::int64_t used = std::min(count, maxSamples);
  logger().info("Encoding " + std::to_string(used) + " samples (" + oneDecimal(duration) + "s) " +
                "padded/truncated to " + std::to_string(maxSamples));
  auto audio = MLMultiArray::make({1, 1, maxSamples}, MLMultiArrayDataType::float32);
  if (!audio) return fail(PocketTtsFailure(audio.error()));
  // `used` is at most maxSamples, the array's last dimension, so the copy stays inside it.
  std::memcpy((*audio)->dataPointer(), samples.data(), static_cast<std::size_t>(used) * sizeof(float));
  platform::ml::MLDictionaryFeatureProvider input({{"audio", platform::ml::MLFeatureValue(*audio)}});
  auto output = encoder.prediction(input);
  if (!output) return fail(PocketTtsFailure(output.error()));
  auto feature = (*output)->featureValue("conditioning");
  const auto conditioning = feature ? feature->multiArrayValue() : nullptr;
  // Covers a missing output, one that is no array, and one with too few dimensions for the
  // shape()[1] and shape()[2] reads below.
  if (!conditioning || conditioning->shape().size() < 3) {
    return fail(processingFailed("Failed to get conditioning output from encoder"));
  }
  const std::int64_t frames = conditioning->shape()[1];
  const std::int64_t width = conditioning->shape()[2];
  // Every consumer of a prompt row reads 1024 values.
  if (width != kWidth) {
    return fail(processingFailed("Encoder conditioning width " + std::to_string(width) + " != embedding dim " +
                                 std::to_string(kWidth)));
  }
  // Rounds up so that a partly filled last frame is kept: 24000 samples are 12.5 frames and give
  // 13. The cap on `used` limits this to 240000 / 1920 = 125, the most that saveVoice accepts, and
  // the minimum with `frames` keeps extractFrames inside the array.
  const std::int64_t usedFrames = std::min((used + samplesPerFrame - 1) / samplesPerFrame, frames);
  logger().info("Mimi encoder returned " + std::to_string(frames) + " frames, using " + std::to_string(usedFrames));
  auto values = extractFrames(*conditioning, usedFrames, width);
  if (!values) return fail(values.error());
  if (static_cast<std::int64_t>(values->size()) != usedFrames * width) {
    return fail(processingFailed("Conditioning extraction mismatch: got " + std::to_string(values->size()) +
                                 ", expected " + std::to_string(usedFrames * width)));
  }
  PocketTtsVoiceData voice;
  voice.audioPrompt = std::move(*values);
  voice.promptLength = usedFrames;
  return voice;
}

PocketTtsResult<PocketTtsVoiceData> cloneVoiceFromFile(const std::filesystem::path& file,
                                                       const platform::ml::MLModel& encoder) {
  // A loading failure is returned as it is, before the encoder runs.
  auto samples = loadReferenceAudio(file);
  if (!samples) return fail(samples.error());
  return cloneVoice(*samples, encoder);
}

PocketTtsResult<void> saveVoice(const std::vector<float>& audioPrompt, const std::filesystem::path& file) {
  const auto count = static_cast<std::int64_t>(audioPrompt.size());
  // Zero needs its own test because 0 % kWidth is 0 and would pass as whole frames.
  if (count == 0 || count % kWidth != 0 || count / kWidth > maxFrames) {
    return fail(processingFailed("Cannot save voice: an audio prompt of " + std::to_string(count) +
                                 " floats is not 1 to " + std::to_string(maxFrames) + " frames of " +
                                 std::to_string(kWidth)));
  }
  // A view over the caller's floats, not a copy; it is used only while audioPrompt is alive. The
  // largest prompt is 125 * 1024 * 4 = 512000 bytes, logged as 500 KB.
  const std::string_view bytes(reinterpret_cast<const char*>(audioPrompt.data()), audioPrompt.size() * sizeof(float));
  if (auto written = platform::fs::AtomicFile::write(file, bytes); !written) return fail(written.error());
  logger().info("Saved voice to " + file.filename().string() + " (" + std::to_string(bytes.size() / 1024) + " KB)");
  return {};
}

// The format has no header, so the frame count comes from the file size alone: 53248 bytes are
// 13312 floats, or 13 frames.
PocketTtsResult<PocketTtsVoiceData> loadVoice(const std::filesystem::path& file) {
  auto bytes = platform::fs::AtomicFile::read(file);
  if (!bytes) return fail(PocketTtsFailure(bytes.error()));
  const auto byteCount = static_cast<std::int64_t>(bytes->size());
  const std::int64_t floats = byteCount / 4;
  if (floats == 0 || floats % kWidth != 0) {
    return fail(processingFailed("Invalid voice file size: " + std::to_string(byteCount) +
                                 " bytes (not divisible by embedding dim " + std::to_string(kWidth) + ")"));
  }
  const std::int64_t frames = floats / kWidth;
  // Checked before the resize, so an oversized file causes no second large allocation.
  if (frames > maxFrames) {
    return fail(processingFailed("Voice file too large: " + std::to_string(frames) + " frames (max " +
                                 std::to_string(maxFrames) + ")"));
  }
  PocketTtsVoiceData voice;
  voice.audioPrompt.resize(static_cast<std::size_t>(floats));
  // Copying into the vector's own storage avoids reading floats through a byte pointer of unknown
  // alignment.
  std::memcpy(voice.audioPrompt.data(), bytes->data(), static_cast<std::size_t>(floats) * sizeof(float));
  voice.promptLength = frames;
  logger().info("Loaded voice from " + file.filename().string() + ": " + std::to_string(frames) + " frames (" +
                std::to_string(byteCount / 1024) + " KB)");
  return voice;
}

}  // namespace vantrel::PocketTtsVoiceCloner
