/*
 * Copies mel, encoder, projection and decoder values between multi-dimensional arrays, picks the
 * best-scoring symbol, and reads the energy gate's settings from the environment. The fill
 * functions keep a caller's buffer when it fits and rewrite it whole, while the make functions
 * hand a fresh array to their fill or copy counterpart, so both forms give the same values.
 * Sources of rank 3 are read through their strides, and packed Float32 destinations are written
 * with plain row-major offsets. Copy lengths are cut to the smaller of source and destination.
 */
#include "vantrel/asr/multilingual_streaming/decoder_array_helpers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <locale.h>
#include <string>

namespace vantrel::multilingual {
namespace {

using platform::fail;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLMultiArrayPtr;

// Element [0, i, j] of a rank-3 source through its strides; sources of another type are
// widened rather than misread.
inline float at(const MLMultiArray& a, std::int64_t i, std::int64_t j) {
  // Strides count elements, not bytes, because the offset indexes a float pointer. With s[1] = 64
  // and s[2] = 1, element [0, 2, 3] lies at 131. Nothing is range-checked here, so callers must
  // bound i and j.
  const auto& s = a.strides();
  const std::int64_t offset = i * s[1] + j * s[2];
  if (a.dataType() == MLMultiArrayDataType::float32) return static_cast<const float*>(a.dataPointer())[offset];
  return static_cast<float>(a.valueAtOffset(offset));
}

// A missing axis counts as 0, so loops bounded by it do not run instead of reading past the shape.
inline std::int64_t dim(const MLMultiArray& a, std::size_t axis) {
  return a.shape().size() > axis ? a.shape()[axis] : 0;
}

// `into` kept while it is a packed Float32 array of `shape`, else a new one; the shape is
// compared in place, so a kept array costs no allocation.
platform::Result<void, platform::ml::MLModelError> keepFloatArray(MLMultiArrayPtr& into,
                                                                  std::initializer_list<std::int64_t> shape) {
  // Contiguity is part of the test because callers write through the raw pointer at row-major
  // offsets; an array with gaps between rows would get its values in the wrong places.
  if (into && std::ranges::equal(into->shape(), shape) && into->dataType() == MLMultiArrayDataType::float32 &&
      into->isContiguous()) {
    return {};
  }
  auto made = MLMultiArray::make(std::vector<std::int64_t>(shape), MLMultiArrayDataType::float32);
  if (!made) return fail(made.error());
  // Assigned only after the allocation succeeded, so a failure leaves the caller's earlier array
  // in `into`.
  into = *made;
  return {};
}

}  // namespace

// Accepts a value strictly between 0 and 1: "0.02" gives 0.02, while "0", "1", " 0.02" and "0.02x"
// all give 0.
float vadRmsThresholdFromEnvironment() {
  const char* raw = std::getenv("VANTREL_VAD_RMS_THRESHOLD");
  if (!raw) return 0;
  const std::string text(raw);
  // strtof would skip leading white space by itself, so it has to be refused before the call.
  if (text.empty() || std::strchr(" \t\n\v\f\r", text.front())) return 0;
  // strtof in the C locale whatever the process locale is; the whole text must be consumed.
  float value = 0;
  char* end = nullptr;
  locale_t c = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
  if (!c) return 0;
  // uselocale changes the calling thread alone. The previous locale must be back in place before
  // the new one is freed, since a locale in use may not be freed.
  locale_t previous = uselocale(c);
  value = std::strtof(text.c_str(), &end);
  uselocale(previous);
  freelocale(c);
  // Text with no number at all leaves `end` at the start, so this also refuses words such as
  // "high".
  if (end != text.c_str() + text.size()) return 0;
  // Written as a negated range so that NaN, which fails both comparisons, is refused too.
  if (!(value > 0.0f && value < 1.0f)) return 0;
  return value;
}

// Gives 2 for whatever is not a whole number of 1 or more: "+5" gives 5, while "0", "-3", "2.5"
// and "+" give 2.
std::int64_t vadHangoverChunksFromEnvironment() {
  const char* raw = std::getenv("VANTREL_VAD_HANGOVER_CHUNKS");
  if (!raw || !*raw) return 2;
  std::string_view text(raw);
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // The sign was removed above because from_chars takes no plus sign; this test then refuses a
  // second sign, spaces and decimals.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) return 2;
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  // Digits that exceed 64 bits arrive here as an out-of-range error.
  if (ec != std::errc() || end != text.data() + text.size()) return 2;
  if (negative) return 2;  // every negative value is below 1
  // Values between the signed and the unsigned maximum parse without error but would not survive
  // the cast below.
  if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return 2;
  const auto value = static_cast<std::int64_t>(magnitude);
  return value < 1 ? 2 : value;
}

// A function-local static is initialised once even when several threads arrive together. Changing
// the environment after that has no effect on the settings.
const VoiceGateSettings& VoiceGateSettings::process() {
  static const VoiceGateSettings settings{vadRmsThresholdFromEnvironment(), vadHangoverChunksFromEnvironment()};
  return settings;
}

// Squares are summed in double so that small samples still count late in a long buffer. For {3, 4}
// the sum is 25, the mean 12.5 and the result about 3.54.
float rootMeanSquare(std::span<const float> samples) {
  if (samples.empty()) return 0;
  double sum = 0;
  for (float x : samples) sum += static_cast<double>(x) * x;
  return static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
}

// With totalMelFrames 10 and preEncodeCache 3, the cache goes to columns 0 to 2 and the chunk to
// columns 3 to 9. A cache of 2 columns fills 0 and 1 and leaves column 2 at zero; a null cache
// leaves all three at zero. Neither source may be the array held by `into`, which is cleared
// before they are read.
platform::Result<void, platform::ml::MLModelError> fillEncoderMelInput(MLMultiArrayPtr& into, const MLMultiArray* cache,
                                                                       const MLMultiArray& mel, std::int64_t melFeatures,
                                                                       std::int64_t totalMelFrames,
                                                                       std::int64_t preEncodeCache) {
  if (auto kept = keepFloatArray(into, {1, melFeatures, totalMelFrames}); !kept) return kept;
  auto* out = static_cast<float*>(into->dataPointer());
  // A kept buffer still holds the previous chunk, and a shorter chunk or cache would leave old
  // frames behind without this.
  std::fill(out, out + melFeatures * totalMelFrames, 0.0f);
  // clamp needs a non-negative upper bound; checkStreamable ensures it by refusing a configuration
  // whose preEncodeCache is negative or above totalMelFrames.
  const std::int64_t pre = std::clamp<std::int64_t>(preEncodeCache, 0, totalMelFrames);
  if (cache && cache->shape().size() == 3) {
    const std::int64_t rows = std::min(melFeatures, dim(*cache, 1));
    const std::int64_t C = std::min(dim(*cache, 2), pre);
    for (std::int64_t i = 0; i < rows; ++i) {
      for (std::int64_t j = 0; j < C; ++j) out[i * totalMelFrames + j] = at(*cache, i, j);
    }
  }
  if (mel.shape().size() == 3) {
    const std::int64_t rows = std::min(melFeatures, dim(mel, 1));
    // Frames beyond the free columns are dropped from the end: with 10 columns and 3 carried, only
    // the first 7 of a longer chunk are copied.
    const std::int64_t m = std::min(totalMelFrames - pre, dim(mel, 2));
    for (std::int64_t i = 0; i < rows; ++i) {
      for (std::int64_t j = 0; j < m; ++j) out[i * totalMelFrames + pre + j] = at(mel, i, j);
    }
  }
  return {};
}

ArrayResult makeEncoderMelInput(const MLMultiArray* cache, const MLMultiArray& mel, std::int64_t melFeatures,
                                std::int64_t totalMelFrames, std::int64_t preEncodeCache) {
  // Starting from an empty pointer forces an allocation, so the result does not share a buffer the
  // caller reuses.
  MLMultiArrayPtr into;
  if (auto filled = fillEncoderMelInput(into, cache, mel, melFeatures, totalMelFrames, preEncodeCache); !filled) {
    return fail(filled.error());
  }
  return into;
}

// For a chunk of 10 frames and preEncodeCache 3, n is 3 and source columns 7, 8 and 9 become 0, 1
// and 2. A chunk of 2 frames gives a cache 2 wide, which fillEncoderMelInput accepts. `mel` must
// not be the array in `into`, because that is zeroed first.
platform::Result<void, platform::ml::MLModelError> fillMelCacheTail(MLMultiArrayPtr& into, const MLMultiArray& mel,
                                                                    std::int64_t melFeatures,
                                                                    std::int64_t preEncodeCache) {
  const std::int64_t M = dim(mel, 2);
  // A negative preEncodeCache becomes a width of 0.
  const std::int64_t n = std::clamp<std::int64_t>(std::min(M, preEncodeCache), 0, M);
  if (auto kept = keepFloatArray(into, {1, melFeatures, n}); !kept) return kept;
  auto* out = static_cast<float*>(into->dataPointer());
  std::fill(out, out + melFeatures * n, 0.0f);
  const std::int64_t rows = std::min(melFeatures, dim(mel, 1));
  for (std::int64_t i = 0; i < rows; ++i) {
    for (std::int64_t j = 0; j < n; ++j) out[i * n + j] = at(mel, i, M - n + j);
  }
  return {};
}

ArrayResult makeMelCacheTail(const MLMultiArray& mel, std::int64_t melFeatures, std::int64_t preEncodeCache) {
  MLMultiArrayPtr into;
  if (auto filled = fillMelCacheTail(into, mel, melFeatures, preEncodeCache); !filled) return fail(filled.error());
  return into;
}

namespace {

// Writes up to the destination's element count, in its memory order.
template <typename Read>
void fill(MLMultiArray& destination, std::int64_t n, Read read) {
  // When the source is shorter than the destination, the elements past n keep their old values.
  n = std::min(n, destination.count());
  // The raw pointer fits only packed Float32; other types and layouts go through setValue, element
  // by element.
  if (destination.dataType() == MLMultiArrayDataType::float32 && destination.isContiguous()) {
    auto* out = static_cast<float*>(destination.dataPointer());
    for (std::int64_t i = 0; i < n; ++i) out[i] = read(i);
    return;
  }
  for (std::int64_t i = 0; i < n; ++i) destination.setValue(i, read(i));
}

}  // namespace

// Time is the last axis here, so one frame is a column read down the feature axis. The caller must
// keep t below T; a source of another rank leaves the destination untouched.
void copyEncoderFrame(MLMultiArray& destination, const MLMultiArray& encoded, std::int64_t t) {
  if (encoded.shape().size() != 3) return;
  fill(destination, dim(encoded, 1), [&](std::int64_t i) { return at(encoded, i, t); });
}

// Time is the middle axis here, so t and the running index swap places compared with
// copyEncoderFrame.
void copyProjectionFrame(MLMultiArray& destination, const MLMultiArray& projection, std::int64_t t) {
  if (projection.shape().size() != 3) return;
  fill(destination, dim(projection, 2), [&](std::int64_t j) { return at(projection, t, j); });
}

ArrayResult makeEncoderFrame(const MLMultiArray& encoded, std::int64_t t) {
  auto made = MLMultiArray::make({1, dim(encoded, 1), 1}, MLMultiArrayDataType::float32);
  if (!made) return fail(made.error());
  copyEncoderFrame(**made, encoded, t);
  return *made;
}

ArrayResult makeProjectionFrame(const MLMultiArray& projection, std::int64_t t) {
  auto made = MLMultiArray::make({1, 1, dim(projection, 2)}, MLMultiArrayDataType::float32);
  if (!made) return fail(made.error());
  copyProjectionFrame(**made, projection, t);
  return *made;
}

// Only index 0 of the last axis is read, so one decoder step is taken even if the output holds
// more.
void copyDecoderSlice(MLMultiArray& destination, const MLMultiArray& decoderOut) {
  if (decoderOut.shape().size() != 3) return;
  fill(destination, dim(decoderOut, 1), [&](std::int64_t i) { return at(decoderOut, i, 0); });
}

ArrayResult makeDecoderSlice(const MLMultiArray& decoderOut) {
  auto made = MLMultiArray::make({1, dim(decoderOut, 1), 1}, MLMultiArrayDataType::float32);
  if (!made) return fail(made.error());
  copyDecoderSlice(**made, decoderOut);
  return *made;
}

// NaN scores are passed over, and an empty or all-NaN array gives 0. For {NaN, 2, 5, 5} the result
// is 2.
std::int64_t argmaxIndex(const MLMultiArray& scores) {
  const std::int64_t count = scores.count();
  std::int64_t index = 0;
  float best = -std::numeric_limits<float>::infinity();
  bool any = false;
  if (scores.dataType() == MLMultiArrayDataType::float32 && scores.isContiguous()) {
    const auto* data = static_cast<const float*>(scores.dataPointer());
    for (std::int64_t i = 0; i < count; ++i) {
      // `any` lets the first real score win even when it is negative infinity, which is not
      // greater than the starting `best`.
      if (!any || data[i] > best) {
        if (std::isnan(data[i])) continue;
        best = data[i];
        index = i;
        any = true;
      }
    }
    return index;
  }
  for (std::int64_t i = 0; i < count; ++i) {
    const auto v = static_cast<float>(scores.value(i));
    if (std::isnan(v)) continue;
    if (!any || v > best) {
      best = v;
      index = i;
      any = true;
    }
  }
  return index;
}

// The frame's scores begin at i * s[1] and V of them are compared. Logits that are not rank 4, or
// an empty vocabulary, give `blank`.
std::int64_t windowFrameSymbol(const MLMultiArray& logits, std::int64_t i, std::int64_t blank) {
  if (logits.shape().size() != 4) return blank;
  const std::int64_t V = logits.shape()[3];
  const auto& s = logits.strides();
  const std::int64_t base = i * s[1];
  // Only the last stride must be 1, since the scores of one frame need to be adjacent; gaps
  // between frames are covered by `base`.
  if (logits.dataType() == MLMultiArrayDataType::float32 && s[3] == 1) {
    const auto* data = static_cast<const float*>(logits.dataPointer()) + base;
    std::int64_t index = 0;
    float best = V > 0 ? data[0] : 0.0f;
    for (std::int64_t v = 1; v < V; ++v) {
      if (data[v] > best) {
        best = data[v];
        index = v;
      }
    }
    return V > 0 ? index : blank;
  }
  std::int64_t symbol = blank;
  // A score must exceed the lowest finite float to count, so a frame of nothing but NaN or
  // negative infinity gives `blank` on this path.
  float best = -std::numeric_limits<float>::max();
  for (std::int64_t v = 0; v < V; ++v) {
    const auto score = static_cast<float>(logits.valueAtOffset(base + v * s[3]));
    if (score > best) {
      best = score;
      symbol = v;
    }
  }
  return symbol;
}

// The row is found at i * P without strides, so `batch` must be packed Float32. The whole row is
// written each time: with P = 640 and a source 512 wide, elements 512 to 639 become zero, and a
// null projection clears the row.
void fillBatchRow(MLMultiArray& batch, std::int64_t i, const MLMultiArray* projection, std::int64_t t) {
  const std::int64_t P = dim(batch, 2);
  auto* row = static_cast<float*>(batch.dataPointer()) + i * P;
  if (!projection) {
    std::fill(row, row + P, 0.0f);
    return;
  }
  const std::int64_t n = std::min(P, dim(*projection, 2));
  for (std::int64_t j = 0; j < n; ++j) row[j] = at(*projection, t, j);
  std::fill(row + n, row + P, 0.0f);
}

// An input shape of {1, 8, 640} gives 8. An empty result tells the caller to keep the window it
// already has.
std::optional<std::int64_t> batchWindowOf(const platform::ml::MLModel* batched) {
  if (!batched) return std::nullopt;
  const auto& inputs = batched->modelDescription().inputDescriptionsByName;
  const auto input = inputs.find("encoder_proj");
  if (input == inputs.end() || input->second.type != platform::ml::MLFeatureType::multiArray) return std::nullopt;
  const auto& shape = input->second.shape;
  if (shape.size() < 2 || shape[1] < 1) return std::nullopt;
  return shape[1];
}

ASRResultOf<void> checkStreamable(const NemotronMultilingualStreamingConfig& c) {
  // The encoder input holds the carried frames in front of the chunk's.
  if (c.chunkMelFrames <= 0 || c.melFeatures <= 0 || c.preEncodeCache < 0 || c.preEncodeCache > c.totalMelFrames) {
    return fail(ASRError::processingFailed("metadata.json cannot be streamed: chunk geometry out of range"));
  }
  return {};
}

}  // namespace vantrel::multilingual
