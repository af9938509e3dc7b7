/*
 * Turns a stream of audio samples into the fixed-size inputs of a streaming diarization model.
 * Pushed audio is resampled if needed and queued, whole chunks become log-mel frames with a
 * running mean removed, and nextInput cuts one model window from the queue of those frames. Both
 * queues keep overlapping context, so consecutive windows join without gaps. One input object is
 * reused for each step and its state arrays double as output buffers, so a step must finish before
 * the next input is requested. A mutex guards the queues, the mean and the mask position, which a
 * snapshot saves along with the model state.
 */
#include "vantrel/diarization/lseend/lseend_feature_provider.h"

#include <algorithm>
#include <cstring>

#include "vantrel/shared/audio_converter.h"
#include "vantrel/shared/audio_mel_spectrogram.h"
#include "vantrel/shared/models/ane_memory.h"

namespace vantrel {

namespace {

using platform::ml::MLMultiArrayDataType;

// Converts a natural logarithm to base 10: ln(100) = 4.605 becomes 2.
constexpr float kLog10Scale = 0.43429446f;

LSEENDFailure allocationFailed(const char* what) {
  return LSEENDError::of(LSEENDError::Case::initializationFailed, std::string("Failed to allocate ") + what);
}

platform::Result<MLMultiArrayPtr, LSEENDFailure> aligned(const std::vector<std::int64_t>& shape, const char* what) {
  auto array = ANEMemoryUtils::createAlignedArray(shape, MLMultiArrayDataType::float32, true);
  if (!array) return platform::fail(allocationFailed(what));
  return *array;
}

// Clears the whole storage span. The byte count assumes four-byte floats, so pass float32 arrays
// only.
void zero(platform::ml::MLMultiArray& array) {
  std::memset(array.dataPointer(), 0, static_cast<size_t>(array.storageSpan()) * sizeof(float));
}

}  // namespace

// --- StreamingChunkQueue ----------------------------------------------------------------------

StreamingChunkQueue StreamingChunkQueue::make(std::int64_t stride, std::int64_t stepUnits, std::int64_t leftUnits,
                                              std::int64_t rightUnits) {
  StreamingChunkQueue queue;
  queue.stride = stride;
  queue.contextFloats = (leftUnits + rightUnits) * stride;
  queue.chunkFloats = stepUnits * stride;
  queue.paddedChunkFloats = queue.chunkFloats + queue.contextFloats;
  queue.leftContextFloats = leftUnits * stride;
  queue.buffer.reserve(static_cast<size_t>(2 * queue.paddedChunkFloats));
  // The zeros stand in for the left context that the first real unit lacks, so the first window
  // can be cut like any later one.
  queue.buffer.assign(static_cast<size_t>(queue.leftContextFloats), 0.0f);
  return queue;
}

// Drops the consumed prefix only when the new values would not fit, which avoids shifting the
// buffer on every append. With capacity 12, size 10, head 6 and 4 more values, 6 floats are erased
// and the remaining 4 plus 4 fit. If they still do not fit, the following insert grows the vector.
void StreamingChunkQueue::makeRoom(std::int64_t more) {
  if (static_cast<std::int64_t>(buffer.capacity()) >= static_cast<std::int64_t>(buffer.size()) + more) return;
  buffer.erase(buffer.begin(), buffer.begin() + head);
  head = 0;
}

void StreamingChunkQueue::append(std::span<const float> values) {
  makeRoom(static_cast<std::int64_t>(values.size()));
  buffer.insert(buffer.end(), values.begin(), values.end());
}

void StreamingChunkQueue::appendZeros(std::int64_t count) {
  if (count <= 0) return;
  makeRoom(count);
  buffer.insert(buffer.end(), static_cast<size_t>(count), 0.0f);
}

std::int64_t StreamingChunkQueue::availableSteps() const {
  if (chunkFloats <= 0) return 0;
  // Context alone does not make a step. With chunk 1000 and context 300, 1299 floats give 0 steps
  // and 3300 give 3.
  return std::max<std::int64_t>(0, (availableFloats() - contextFloats) / chunkFloats);
}

std::optional<std::vector<float>> StreamingChunkQueue::popChunk() {
  if (availableFloats() < paddedChunkFloats) return std::nullopt;
  std::vector<float> window(buffer.begin() + head, buffer.begin() + head + paddedChunkFloats);
  // Advances by the chunk and not by the whole window, so the trailing context is read again as
  // the start of the next window.
  head += chunkFloats;
  return window;
}

// Merges all ready windows into one, without repeating the context between them. With chunk 1000,
// context 300 and 3300 floats available, it returns 3300 floats, moves head by 3000 and leaves the
// 300 context floats for the next call.
std::optional<std::vector<float>> StreamingChunkQueue::popAll() {
  if (availableFloats() < paddedChunkFloats) return std::nullopt;
  const std::int64_t steps = availableSteps();
  std::vector<float> window(buffer.begin() + head, buffer.begin() + head + steps * chunkFloats + contextFloats);
  head += steps * chunkFloats;
  return window;
}

void StreamingChunkQueue::reset() {
  head = 0;
  buffer.clear();
  // Restores the same zero left context that make() put in, so a reset queue cuts windows at the
  // same positions as a new one.
  buffer.insert(buffer.end(), static_cast<size_t>(leftContextFloats), 0.0f);
}

// --- LSEENDInput ------------------------------------------------------------------------------

std::vector<std::vector<std::int64_t>> LSEENDInput::stateShapes(const LSEENDMetadata& m) {
  const std::int64_t head = m.headSize();
  return {{m.encNLayers, 1, m.nHeads, head, head}, {m.encNLayers, 1},  {m.encNLayers, 1, m.convKernelSize, m.nUnits},
          {1, m.nUnits, 2 * m.convDelay},          {m.decNLayers, m.maxNspks, m.nHeads, head, head}, {m.decNLayers, 1}};
}

platform::Result<std::unique_ptr<LSEENDInput>, LSEENDFailure> LSEENDInput::make(const LSEENDMetadata& metadata,
                                                                               std::optional<State> state) {
  std::unique_ptr<LSEENDInput> input(new LSEENDInput());
  // Supplied arrays are adopted as they are, with no shape check here, so they must fit the same
  // metadata.
  if (state) {
    input->state_ = std::move(*state);
  } else {
    for (const auto& shape : stateShapes(metadata)) {
      auto array = aligned(shape, "LS-EEND state");
      if (!array) return platform::fail(std::move(array).error());
      input->state_.push_back(*array);
    }
  }
  auto features = platform::ml::MLMultiArray::make({1, metadata.inputFramesPerStep(), metadata.nMels},
                                                   MLMultiArrayDataType::float32);
  auto mask = platform::ml::MLMultiArray::make({metadata.chunkSize}, MLMultiArrayDataType::float32);
  if (!features || !mask) return platform::fail(allocationFailed("LS-EEND inputs"));
  input->melFeatures_ = *features;
  input->decoderMask_ = *mask;
  auto probs = aligned({1, metadata.chunkSize, metadata.maxSpeakers}, "LS-EEND output");
  if (!probs) return platform::fail(std::move(probs).error());
  input->outputProbs_ = *probs;
  input->bindOutputs();
  return input;
}

// Each "_new" output is bound to the very array that supplies the matching input, so a step's new
// state lands where the next step reads it. Run this again whenever state_ gets different arrays;
// otherwise the outputs would still point to the previous ones.
void LSEENDInput::bindOutputs() {
  options_.outputBackings.clear();
  options_.outputBackings["probs"] = outputProbs_;
  for (size_t i = 0; i < kStateNames.size() && i < state_.size(); ++i) {
    options_.outputBackings[std::string(kStateNames[i]) + "_new"] = state_[i];
  }
}

void LSEENDInput::setState(State state) {
  state_ = std::move(state);
  bindOutputs();
}

std::vector<std::string> LSEENDInput::featureNames() const {
  std::vector<std::string> names = {"features"};
  for (const char* name : kStateNames) names.emplace_back(name);
  names.emplace_back("valid_mask");
  return names;
}

// Must answer every name that featureNames() lists; an unknown name gives an empty optional.
std::optional<platform::ml::MLFeatureValue> LSEENDInput::featureValue(const std::string& name) const {
  if (name == "features") return platform::ml::MLFeatureValue(melFeatures_);
  if (name == "valid_mask") return platform::ml::MLFeatureValue(decoderMask_);
  for (size_t i = 0; i < kStateNames.size() && i < state_.size(); ++i) {
    if (name == kStateNames[i]) return platform::ml::MLFeatureValue(state_[i]);
  }
  return std::nullopt;
}

platform::Result<void, LSEENDFailure> LSEENDInput::update(std::span<const float> features, std::span<const float> mask,
                                                         std::optional<std::int64_t> warmup) {
  auto mismatch = [](std::size_t given, std::int64_t expected) {
    return LSEENDFailure(LSEENDError::of(LSEENDError::Case::invalidInputSize,
                                         "Input size mismatch: new=" + std::to_string(given) +
                                             " expected=" + std::to_string(expected)));
  };
  // Both sizes are checked before anything is copied, so a rejected call leaves the previous input
  // intact.
  if (static_cast<std::int64_t>(mask.size()) != decoderMask_->count()) {
    return platform::fail(mismatch(mask.size(), decoderMask_->count()));
  }
  if (static_cast<std::int64_t>(features.size()) != melFeatures_->count()) {
    return platform::fail(mismatch(features.size(), melFeatures_->count()));
  }
  std::copy(mask.begin(), mask.end(), static_cast<float*>(decoderMask_->dataPointer()));
  std::copy(features.begin(), features.end(), static_cast<float*>(melFeatures_->dataPointer()));
  // Without an explicit value, the zeros in the mask are counted: a mask of 0, 0, 1, 1 gives 2
  // warm-up frames.
  warmupFrames = warmup.value_or(std::count(mask.begin(), mask.end(), 0.0f));
  return {};
}

// Clears the arrays in place, so the output bindings stay valid and need no rebuild.
void LSEENDInput::resetState() {
  for (auto& array : state_) zero(*array);
}

// --- LSEENDFeatureProvider --------------------------------------------------------------------

LSEENDFeatureProvider::LSEENDFeatureProvider(const LSEENDMetadata& m) : metadata_(m) {
  AudioMelSpectrogram::Parameters parameters;
  parameters.sampleRate = static_cast<int>(m.sampleRate);
  parameters.nFFT = static_cast<int>(m.nFFT());
  parameters.hopLength = static_cast<int>(m.hopLength);
  parameters.winLength = static_cast<int>(m.winLength);
  parameters.preemph = 0.0f;
  parameters.logFloor = 1e-10f;
  parameters.logFloorMode = AudioMelSpectrogram::LogFloorMode::clamped;
  parameters.nMels = static_cast<int>(m.nMels);
  parameters.padTo = 1;
  parameters.windowPeriodic = true;
  melSpectrogram_ = std::make_unique<AudioMelSpectrogram>(parameters);
  const std::int64_t C = m.chunkSize;
  const std::int64_t s = m.subsampling;
  const std::int64_t h = m.hopLength;
  const std::int64_t N = m.nFFT();
  // Context is N - h samples in total, so each audio chunk yields exactly s * C mel frames. With h
  // = 100, N = 400 and s * C = 10, the window is 1000 + 300 samples, and (1300 - 400) / 100 + 1 =
  // 10.
  audioQueue_ = StreamingChunkQueue::make(1, s * C * h, N / 2, N / 2 - h);
  // Output frames are s mel frames apart and see contextSize frames on either side. With s = 10, C
  // = 5 and contextSize = 7, the centres span 41 frames, so the window is 41 + 14 = 55, the same
  // as 50 + 7 - 2.
  melQueue_ = StreamingChunkQueue::make(m.nMels, s * C, m.contextSize, m.contextSize - s + 1);
  cmnMean_.assign(static_cast<size_t>(m.nMels), 0.0f);
  // The mask is convDelay zeros followed by C ones, and nextInput slides a window of C values
  // along it.
  decoderMask_.assign(static_cast<size_t>(std::max<std::int64_t>(m.convDelay, 0)), 0.0f);
  decoderMask_.insert(decoderMask_.end(), static_cast<size_t>(std::max<std::int64_t>(C, 0)), 1.0f);
  // Enough silence to push the last real audio through the mel context, the delay of convDelay
  // output frames and half an FFT window. With h = 100, contextSize = 7, convDelay = 9, s = 10 and
  // N = 400, that is 100 * 97 + 200 = 9900 samples.
  flushSampleCount_ = h * (m.contextSize + m.convDelay * s) + N / 2;
}

LSEENDFeatureProvider::~LSEENDFeatureProvider() = default;

platform::Result<std::unique_ptr<LSEENDFeatureProvider>, LSEENDFailure> LSEENDFeatureProvider::make(
    const LSEENDMetadata& metadata, const std::optional<LSEENDSessionSnapshot>& snapshot) {
  std::unique_ptr<LSEENDFeatureProvider> session(new LSEENDFeatureProvider(metadata));
  auto input = LSEENDInput::make(metadata, snapshot ? std::optional(snapshot->state) : std::nullopt);
  if (!input) return platform::fail(std::move(input).error());
  session->input_ = std::move(input).value();
  // The queues bring their own chunk and context sizes, replacing those computed from the
  // metadata, so the snapshot must come from a session with the same metadata.
  if (snapshot) {
    session->melQueue_ = snapshot->melQueue;
    session->audioQueue_ = snapshot->audioQueue;
    session->cmnMean_ = snapshot->cmnMean;
    session->cmnCount_ = snapshot->cmnCount;
    session->decoderMaskEnd_ = snapshot->decoderMaskEnd;
  }
  return session;
}

// Does not lock; each caller already holds lock_. It consumes only whole audio chunks and leaves
// the remainder queued.
void LSEENDFeatureProvider::computeFeatures() {
  auto window = audioQueue_.popAll();
  if (!window) return;
  const std::int64_t N = metadata_.nFFT();
  const std::int64_t h = metadata_.hopLength;
  const auto frames = static_cast<int>((static_cast<std::int64_t>(window->size()) - N) / h + 1);
  if (frames < 1) return;
  // The queue already supplies the samples around each chunk, so the window is passed as
  // pre-padded.
  auto flat = melSpectrogram_->computeFlat(*window, AudioMelSpectrogram::PaddingMode::prePadded, frames, 0.0f);
  const std::int64_t M = metadata_.nMels;
  std::vector<float> values(flat.values.begin(), flat.values.begin() + static_cast<std::ptrdiff_t>(flat.frames * M));
  for (std::int64_t f = 0; f < flat.frames; ++f) {
    float* frame = values.data() + f * M;
    cmnCount_ += 1;
    const float weight = 1.0f / static_cast<float>(cmnCount_);
    for (std::int64_t m = 0; m < M; ++m) {
      frame[m] *= kLog10Scale;
      // The mean is updated before it is subtracted, so a frame counts towards its own mean and
      // needs no future audio. For one mel bin with values 2 then 4, the means are 2 and 3 and the
      // outputs 0 and 1. Frames must therefore pass in stream order, and earlier outputs are not
      // revised.
      cmnMean_[static_cast<size_t>(m)] += (frame[m] - cmnMean_[static_cast<size_t>(m)]) * weight;
      frame[m] -= cmnMean_[static_cast<size_t>(m)];
    }
  }
  melQueue_.append(values);
}

platform::Result<void, LSEENDFailure> LSEENDFeatureProvider::pushAudio(std::span<const float> samples,
                                                                      std::optional<double> sourceRate,
                                                                      bool computingFeatures) {
  std::vector<float> converted;
  std::span<const float> queued = samples;
  const double target = static_cast<double>(metadata_.sampleRate);
  // An absent rate means the samples are already at the model's rate. Resampling happens before
  // the lock is taken, so a slow or failed conversion neither blocks other callers nor changes the
  // queue.
  if (sourceRate && !samples.empty() && *sourceRate != target) {
    const AudioConverter converter(AudioFormat::monoFloat(target));
    auto resampled = converter.resample(std::vector<float>(samples.begin(), samples.end()), *sourceRate, target);
    if (!resampled) return platform::fail(LSEENDFailure(std::move(resampled).error()));
    converted = std::move(resampled).value();
    // The span now refers to converted, which is declared outside this block so that it outlives
    // the append.
    queued = converted;
  }
  std::lock_guard guard(lock_);
  audioQueue_.append(queued);
  // Skipping this only postpones the work, since nextInput computes features itself.
  if (computingFeatures) computeFeatures();
  return {};
}

platform::Result<std::int64_t, LSEENDFailure> LSEENDFeatureProvider::pushAudioFile(const std::filesystem::path& file) {
  const AudioConverter converter(AudioFormat::monoFloat(static_cast<double>(metadata_.sampleRate)));
  auto read = converter.resampleAudioFile(file);
  if (!read) {
    // The reader's error is itself a variant, so the visit picks the LSEENDFailure constructor
    // that matches the error it holds.
    return platform::fail(std::visit([](auto error) { return LSEENDFailure(std::move(error)); }, std::move(read).error()));
  }
  std::lock_guard guard(lock_);
  audioQueue_.append(*read);
  computeFeatures();
  // The count is in samples at the model's rate, after resampling, and not in the file's own rate.
  return static_cast<std::int64_t>(read->size());
}

// Adds its silence on every call, and that silence also enters the running mean. Audio pushed
// afterwards follows the zeros unless the session is reset or restored.
void LSEENDFeatureProvider::flush(bool computingFeatures) {
  std::lock_guard guard(lock_);
  audioQueue_.appendZeros(flushSampleCount_);
  const std::int64_t chunk = audioQueue_.chunkFloats;
  if (chunk > 0) {
    const std::int64_t r = std::max<std::int64_t>(0, audioQueue_.availableFloats() - audioQueue_.contextFloats) % chunk;
    // Fills up the last partial chunk, which would otherwise stay queued. With chunk 1000, context
    // 300 and 3550 floats available, r is 250 and 750 zeros are added, giving 4 full steps. The
    // outer modulo adds nothing when r is already 0.
    audioQueue_.appendZeros((chunk - r) % chunk);
  }
  if (computingFeatures) computeFeatures();
}

// A null pointer in a successful result means that no full chunk is ready yet. Otherwise the
// pointer refers to the session's single input object, which the next call overwrites.
platform::Result<LSEENDInput*, LSEENDFailure> LSEENDFeatureProvider::nextInput() {
  std::lock_guard guard(lock_);
  computeFeatures();
  auto window = melQueue_.popChunk();
  if (!window) return static_cast<LSEENDInput*>(nullptr);
  const std::int64_t C = metadata_.chunkSize;
  const auto length = static_cast<std::int64_t>(decoderMask_.size());
  // Advances only after a chunk was popped, so empty calls do not use up warm-up. With convDelay =
  // 9 and C = 4 the mask has 13 values and end goes 4, 8, 12, 13. The windows then hold 4, 4, 1
  // and 0 zeros, and end stays at 13 from there on.
  const std::int64_t end = std::min(length, decoderMaskEnd_ + C);
  decoderMaskEnd_ = end;
  const std::int64_t begin = std::max<std::int64_t>(0, end - C);
  auto updated = input_->update(*window, std::span(decoderMask_).subspan(static_cast<size_t>(begin), static_cast<size_t>(end - begin)));
  if (!updated) return platform::fail(std::move(updated).error());
  // Gives the number of zeros in the mask window: at end = 12 of 13 it is min(4, 1) = 1.
  input_->warmupFrames = std::min(C, length - end);
  return input_.get();
}

// Counts chunks whose mel frames exist already. Audio pushed without computing features is not
// included until nextInput or another computing call runs.
std::int64_t LSEENDFeatureProvider::pendingChunkCount() const {
  std::lock_guard guard(lock_);
  return melQueue_.availableSteps();
}

platform::Result<LSEENDSessionSnapshot, LSEENDFailure> LSEENDFeatureProvider::snapshot() const {
  std::lock_guard guard(lock_);
  LSEENDSessionSnapshot saved;
  // The state arrays are also the model's output buffers, so the snapshot needs its own copies;
  // sharing them would let the next step alter the saved state. Everything is gathered in a local
  // value, so a failed copy leaves the session as it was.
  for (const auto& array : input_->state()) {
    auto copy = ANEMemoryUtils::createAlignedArray(array->shape(), MLMultiArrayDataType::float32, false);
    if (!copy) return platform::fail(allocationFailed("LS-EEND snapshot"));
    if (!ANEMemoryUtils::copyMultiArray(array, *copy)) return platform::fail(allocationFailed("LS-EEND snapshot"));
    saved.state.push_back(*copy);
  }
  saved.melQueue = melQueue_;
  saved.audioQueue = audioQueue_;
  saved.cmnMean = cmnMean_;
  saved.cmnCount = cmnCount_;
  saved.decoderMaskEnd = decoderMaskEnd_;
  return saved;
}

void LSEENDFeatureProvider::restore(const LSEENDSessionSnapshot& snapshot, bool keepingModelState) {
  std::lock_guard guard(lock_);
  // With keepingModelState the queues, mean and mask position go back, but the model keeps what it
  // has learned since the snapshot. Otherwise setState also rebinds the outputs to the arrays it
  // installs.
  if (!keepingModelState) input_->setState(snapshot.state);
  melQueue_ = snapshot.melQueue;
  audioQueue_ = snapshot.audioQueue;
  cmnMean_ = snapshot.cmnMean;
  cmnCount_ = snapshot.cmnCount;
  decoderMaskEnd_ = snapshot.decoderMaskEnd;
}

void LSEENDFeatureProvider::reset() {
  std::lock_guard guard(lock_);
  std::fill(cmnMean_.begin(), cmnMean_.end(), 0.0f);
  // With the count at zero, the next frame gets weight 1 and becomes the new mean by itself.
  cmnCount_ = 0;
  decoderMaskEnd_ = 0;
  audioQueue_.reset();
  melQueue_.reset();
  input_->resetState();
}

// Returns a copy made under the lock, so a caller can inspect it while other threads push audio,
// at the cost of copying the buffer.
StreamingChunkQueue LSEENDFeatureProvider::audioQueue() const {
  std::lock_guard guard(lock_);
  return audioQueue_;
}

StreamingChunkQueue LSEENDFeatureProvider::melQueue() const {
  std::lock_guard guard(lock_);
  return melQueue_;
}

}  // namespace vantrel
