#include "vantrel/asr/whisper/whisper_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <set>
#include <stdexcept>
#include <string>

#include "platform/core/memory.h"
#include "vantrel/asr/whisper/whisper_vector_math.h"
#include "vantrel/shared/environment_overrides.h"

namespace vantrel {

namespace {

using whisper::LinearWeights;

std::string shapeText(const std::vector<std::int64_t>& shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
  return text + "]";
}

// A scratch vector per thread and purpose, kept from call to call so that a decode's steps do
// not allocate.
std::vector<float>& scratch(int slot, std::size_t size) {
  thread_local std::vector<float> buffers[4];
  auto& buffer = buffers[slot];
  if (buffer.size() < size) buffer.resize(size);
  return buffer;
}

// Query rows of one head whose scores over a window's 1,500 positions fit a core's cache.
constexpr int kQueryBlock = 64;

// Attention of `rows` queries of one head over `keys` keys: out = softmax(q · kᵀ) · v. q, k, v
// and out are rows of `ld` floats with the head's columns at their start. A query row r sees the
// keys up to `firstVisible + r` when `causal`.
void attendHead(const float* q, int rows, const float* k, const float* v, int keys, int headWidth, int ld,
                bool causal, int firstVisible, float* out, float* weightsOut) {
  auto& scores = scratch(0, std::size_t(rows) * keys);
  const bool few = rows <= 8;
  if (few) {
    // A decoding step's few queries: each key and value row is read once for all of them.
    float dots[8];
    for (int j = 0; j < keys; ++j) {
      whisper::dotRows(q, rows, ld, k + std::size_t(j) * ld, headWidth, dots);
      for (int r = 0; r < rows; ++r) scores[std::size_t(r) * keys + j] = dots[r];
    }
  } else {
    whisper::gemm(false, true, rows, keys, headWidth, 1.0f, q, ld, k, ld, 0.0f, scores.data(), keys);
  }
  for (int r = 0; r < rows; ++r) {
    const int visible = causal ? std::min(keys, firstVisible + r + 1) : keys;
    float* row = scores.data() + std::size_t(r) * keys;
    whisper::softmaxRows(row, 1, visible, keys);
    std::fill(row + visible, row + keys, 0.0f);
  }
  if (weightsOut != nullptr) std::memcpy(weightsOut, scores.data(), sizeof(float) * std::size_t(rows) * keys);
  if (few) {
    for (int r = 0; r < rows; ++r) std::fill_n(out + std::size_t(r) * ld, headWidth, 0.0f);
    for (int j = 0; j < keys; ++j) {
      for (int r = 0; r < rows; ++r) {
        const float weight = scores[std::size_t(r) * keys + j];
        if (weight != 0.0f) whisper::addScaled(out + std::size_t(r) * ld, v + std::size_t(j) * ld, weight, headWidth);
      }
    }
    return;
  }
  whisper::gemm(false, false, rows, headWidth, keys, 1.0f, scores.data(), keys, v, ld, 0.0f, out, ld);
}

}  // namespace

WhisperPrecision defaultWhisperPrecision() {
  const auto text = environmentText("VANTREL_WHISPER_PRECISION");
  return text && *text == "float32" ? WhisperPrecision::float32 : WhisperPrecision::int8;
}

// Takes the file's tensors by name for the model being built. A first pass over the model's parts
// only checks them (each there, of floats, in the config's shape; none left over), so that a set
// that cannot load is refused before anything is allocated; the second fills the model's arena,
// each tensor read from the mapping and its pages of the file dropped after.
class WhisperModel::Loader {
 public:
  Loader(WhisperModel& model, const SafetensorsFile& file) : model_(model), file_(file) {}

  // Checks every part of the model, then the file for a tensor no part took.
  std::optional<WhisperError> check() {
    checking_ = true;
    build();
    if (failure_) return failure_;
    for (const auto& [name, tensor] : file_.tensors()) {
      if (!taken_.contains(name)) {
        return WhisperError::of(WhisperError::Kind::extraTensor, "model.safetensors", name,
                                file_.path().string() + " holds the tensor " + name + ", which this engine has no place for");
      }
    }
    return std::nullopt;
  }

  std::optional<WhisperError> fill() {
    checking_ = false;
    build();
    return failure_;
  }

 private:
  using Shape = std::vector<std::int64_t>;

  void build() {
    auto& m = model_;
    const WhisperConfig& c = m.config_;
    const std::int64_t d = c.modelWidth;
    const bool int8 = m.precision_ == WhisperPrecision::int8;
    // The encoder runs once per window: all of it in place.
    m.conv1_ = whisper::LinearWeights(floats("model.encoder.conv1.weight", {d, c.melBins, 3}, true),
                                      floats("model.encoder.conv1.bias", {d}, true), int(d), c.melBins * 3);
    m.conv2_ = whisper::LinearWeights(floats("model.encoder.conv2.weight", {d, d, 3}, true),
                                      floats("model.encoder.conv2.bias", {d}, true), int(d), int(d) * 3);
    m.encoderPositions_ = floats("model.encoder.embed_positions.weight", {c.sourcePositions, d}, true);
    m.encoderLayers_.assign(checking_ ? 0 : std::size_t(c.encoderLayers), {});
    for (int i = 0; i < c.encoderLayers; ++i) {
      const std::string prefix = "model.encoder.layers." + std::to_string(i);
      EncoderLayer layer;
      layerInPlace_ = &layer.inPlace;
      layer.attentionNorm = norm(prefix + ".self_attn_layer_norm", true);
      layer.attention = attention(prefix + ".self_attn", false, false, true, true);
      layer.feedForwardNorm = norm(prefix + ".final_layer_norm", true);
      layer.up = linear(prefix + ".fc1", c.encoderFeedForward, d, true, false, true);
      layer.down = linear(prefix + ".fc2", d, c.encoderFeedForward, true, false, true);
      layerInPlace_ = nullptr;
      if (!checking_) m.encoderLayers_[std::size_t(i)] = layer;
    }
    m.encoderNorm_ = norm("model.encoder.layer_norm", true);

    // The logits' rows are the token embedding unless the file carries a projection of its own.
    const std::string embedding = "model.decoder.embed_tokens.weight";
    const bool ownProjection = file_.find("proj_out.weight") != nullptr;
    m.logits_ = linear(ownProjection ? "proj_out" : "model.decoder", c.vocabularySize, d, false, int8, false,
                       ownProjection ? "proj_out.weight" : embedding);
    if (int8) {
      m.embeddingRows_ = find(embedding, {c.vocabularySize, d});
    } else if (ownProjection) {
      m.tokenEmbedding_ = floats(embedding, {c.vocabularySize, d});
    }
    m.decoderPositions_ = floats("model.decoder.embed_positions.weight", {c.targetPositions, d});
    m.decoderLayers_.assign(checking_ ? 0 : std::size_t(c.decoderLayers), {});
    for (int i = 0; i < c.decoderLayers; ++i) {
      const std::string prefix = "model.decoder.layers." + std::to_string(i);
      DecoderLayer layer;
      layer.selfNorm = norm(prefix + ".self_attn_layer_norm", false);
      layer.self = attention(prefix + ".self_attn", int8, int8, false, false);
      layer.crossNorm = norm(prefix + ".encoder_attn_layer_norm", false);
      // The cross-attention's keys and values run once per window over every audio position, in
      // float32.
      layerInPlace_ = &layer.inPlace;
      layer.cross = attention(prefix + ".encoder_attn", int8, false, false, true);
      layerInPlace_ = nullptr;
      layer.feedForwardNorm = norm(prefix + ".final_layer_norm", false);
      layer.up = linear(prefix + ".fc1", c.decoderFeedForward, d, true, int8);
      layer.down = linear(prefix + ".fc2", d, c.decoderFeedForward, true, int8);
      if (!checking_) m.decoderLayers_[std::size_t(i)] = layer;
    }
    m.decoderNorm_ = norm("model.decoder.layer_norm", false);
  }

  // The tensor, when it is there, of floats and of the shape; else none, and the failure kept.
  const SafetensorsFile::Tensor* find(const std::string& name, const Shape& shape) {
    if (failure_) return nullptr;
    using Kind = WhisperError::Kind;
    const auto* tensor = file_.find(name);
    const std::string path = file_.path().string();
    if (tensor == nullptr) {
      failure_ = WhisperError::of(Kind::missingTensor, "model.safetensors", name, path + " lacks the tensor " + name);
    } else if (!tensor->isFloat()) {
      const std::string type = SafetensorsFile::typeName(tensor->dataType);
      failure_ = WhisperError::of(Kind::tensorType, "model.safetensors", name,
                                  path + ": the tensor " + name + " holds " + type + ", not floats", type);
    } else if (tensor->shape != shape) {
      failure_ = WhisperError::of(Kind::tensorShape, "model.safetensors", name,
                                  path + ": the tensor " + name + " has the shape " + shapeText(tensor->shape) +
                                      " where the config gives " + shapeText(shape),
                                  shapeText(tensor->shape), shapeText(shape));
    }
    if (failure_) return nullptr;
    taken_.insert(name);
    return tensor;
  }

  template <typename T>
  std::span<T> allocate(std::size_t count) {
    auto span = model_.weights_.allocate<T>(count);
    if (span.empty() && count > 0 && !failure_) {
      failure_ = WhisperError::of(WhisperError::Kind::noMemory, "model.safetensors", {},
                                  "no memory for " + std::to_string(count * sizeof(T)) + " bytes of weights");
    }
    return span;
  }

  // The elements of a float32 tensor where the mapping holds them aligned; none otherwise.
  static const float* alignedFloats(const SafetensorsFile::Tensor& tensor) {
    const auto* bytes = tensor.bytes.data();
    if (tensor.dataType != SafetensorsFile::DataType::f32 || reinterpret_cast<std::uintptr_t>(bytes) % alignof(float) != 0) {
      return nullptr;
    }
    return reinterpret_cast<const float*>(bytes);
  }

  // The tensor in float32: where it is read once per window (`inPlace`), as the file holds it
  // when it can be; else a copy in the arena, converted where the file holds another float type.
  std::span<const float> floats(const std::string& name, const Shape& shape, bool inPlace = false) {
    const auto* tensor = find(name, shape);
    if (tensor == nullptr || checking_) return {};
    if (inPlace) {
      if (const auto* values = alignedFloats(*tensor)) {
        model_.inPlace_.push_back(tensor);
        if (layerInPlace_ != nullptr) layerInPlace_->push_back(tensor);
        return std::span<const float>(values, std::size_t(tensor->elementCount()));
      }
    }
    auto values = allocate<float>(std::size_t(tensor->elementCount()));
    if (values.empty()) return {};
    SafetensorsFile::toFloats(*tensor, 0, values.size(), values.data());
    file_.release(*tensor);
    return values;
  }

  // The rows rounded to int8 blocks straight from the file, row by row, when `quantize` (and the
  // rows' length allows it); float32 otherwise.
  whisper::LinearWeights linear(const std::string& prefix, std::int64_t outputs, std::int64_t inputs, bool bias,
                                bool quantize, bool inPlace = false, const std::string& weightName = {}) {
    const std::string name = weightName.empty() ? prefix + ".weight" : weightName;
    auto biasValues = std::span<const float>();
    if (!quantize || !whisper::LinearWeights::quantizable(int(inputs))) {
      auto weight = floats(name, {outputs, inputs}, inPlace);
      if (bias) biasValues = floats(prefix + ".bias", {outputs}, inPlace);
      return whisper::LinearWeights(weight, biasValues, int(outputs), int(inputs));
    }
    const auto* tensor = find(name, {outputs, inputs});
    if (bias) biasValues = floats(prefix + ".bias", {outputs});
    if (tensor == nullptr || checking_) return {};
    const std::size_t blocksPerRow = std::size_t(inputs) / whisper::LinearWeights::kBlock;
    auto blocks = allocate<std::int8_t>(std::size_t(outputs) * std::size_t(inputs));
    auto scales = allocate<float>(std::size_t(outputs) * blocksPerRow);
    if (blocks.empty() || scales.empty()) return {};
    const float* values = alignedFloats(*tensor);
    std::vector<float> row(values == nullptr ? std::size_t(inputs) : 0);
    for (std::int64_t r = 0; r < outputs; ++r) {
      const float* source = values + std::size_t(r * inputs);
      if (values == nullptr) {
        SafetensorsFile::toFloats(*tensor, std::size_t(r * inputs), row.size(), row.data());
        source = row.data();
      }
      whisper::LinearWeights::quantizeRow(source, int(inputs), blocks.data() + std::size_t(r * inputs),
                                          scales.data() + std::size_t(r) * blocksPerRow);
    }
    file_.release(*tensor);
    return whisper::LinearWeights(blocks, scales, biasValues, int(outputs), int(inputs));
  }

  Norm norm(const std::string& prefix, bool inPlace) {
    const Shape width{model_.config_.modelWidth};
    auto gamma = floats(prefix + ".weight", width, inPlace);
    return Norm{gamma, floats(prefix + ".bias", width, inPlace)};
  }

  // The queries and the output are read at every step; the keys and values, in the encoder and
  // in the cross-attention, once per window (`keysAndValuesInPlace`).
  Attention attention(const std::string& prefix, bool quantizeQueryAndOutput, bool quantizeKeyAndValue,
                      bool queryInPlace, bool keysAndValuesInPlace) {
    const std::int64_t d = model_.config_.modelWidth;
    auto query = linear(prefix + ".q_proj", d, d, true, quantizeQueryAndOutput, queryInPlace);
    auto key = linear(prefix + ".k_proj", d, d, false, quantizeKeyAndValue, keysAndValuesInPlace);
    auto value = linear(prefix + ".v_proj", d, d, true, quantizeKeyAndValue, keysAndValuesInPlace);
    return Attention{query, key, value,
                     linear(prefix + ".out_proj", d, d, true, quantizeQueryAndOutput, queryInPlace)};
  }

  WhisperModel& model_;
  const SafetensorsFile& file_;
  bool checking_ = true;
  // The layer whose tensors are being taken, which keeps a list of those it uses in place.
  InPlace* layerInPlace_ = nullptr;
  std::optional<WhisperError> failure_;
  std::set<std::string> taken_;
};

platform::Result<std::shared_ptr<const WhisperModel>, WhisperError> WhisperModel::load(
    const std::filesystem::path& folder, WhisperPrecision precision) try {
  using Kind = WhisperError::Kind;
  auto config = WhisperConfig::read(folder);
  if (!config) return platform::fail(config.error());
  auto file = SafetensorsFile::open(folder / "model.safetensors");
  if (!file) return platform::fail(WhisperError::fromWeights(file.error()));
  // The vocabulary is sized by the config: it must be the embedding's before anything is.
  if (const auto* embedding = file->find("model.decoder.embed_tokens.weight");
      embedding != nullptr && embedding->shape.size() == 2 && embedding->shape[1] == config->modelWidth &&
      embedding->shape[0] != config->vocabularySize) {
    const auto rows = std::to_string(embedding->shape[0]);
    return platform::fail(WhisperError::of(Kind::vocabularySize, "config.json", "vocab_size",
                                           (folder / "config.json").string() + ": vocab_size is " +
                                               std::to_string(config->vocabularySize) + " where the token embedding has " +
                                               rows + " rows",
                                           std::to_string(config->vocabularySize), rows));
  }

  std::shared_ptr<WhisperModel> model(new WhisperModel());
  model->config_ = *config;
  model->precision_ = precision;
  model->file_ = std::make_shared<const SafetensorsFile>(std::move(*file));
  Loader loader(*model, *model->file_);
  if (auto failure = loader.check()) return platform::fail(*failure);
  auto tokenizer = WhisperTokenizer::read(folder, config->vocabularySize);
  if (!tokenizer) return platform::fail(tokenizer.error());
  model->tokenizer_ = std::move(*tokenizer);
  if (auto failure = loader.fill()) return platform::fail(*failure);
  // The readers' buffers (the vocabulary's JSON, the rows being rounded) go back to the system
  // rather than stay with the allocator for the life of the process.
  platform::releaseFreeMemory();
  return std::shared_ptr<const WhisperModel>(std::move(model));
} catch (const std::bad_alloc&) {
  return platform::fail(WhisperError::of(WhisperError::Kind::noMemory, {}, {},
                                         (folder / "model.safetensors").string() + ": no memory left to load the set"));
}

std::size_t WhisperModel::weightBytes() const {
  std::size_t bytes = weights_.bytes();
  for (const auto* tensor : inPlace_) bytes += tensor->bytes.size();
  return bytes;
}

void WhisperModel::releaseInPlaceWeights() const { releaseInPlaceWeights(inPlace_); }

void WhisperModel::releaseInPlaceWeights(const InPlace& tensors) const {
  for (const auto* tensor : tensors) file_->release(*tensor);
}

void WhisperModel::embed(int token, float* out) const {
  const std::size_t width = std::size_t(config_.modelWidth);
  if (embeddingRows_ != nullptr) {
    SafetensorsFile::toFloats(*embeddingRows_, std::size_t(token) * width, width, out);
    // Each row read brings the file's pages around it along: over a recording's tokens they
    // would come to most of the embedding (159 MB in float32 for Whisper small).
    file_->release(*embeddingRows_);
  } else {
    const auto rows = tokenEmbedding_.empty() ? logits_.weight() : tokenEmbedding_;
    std::copy_n(rows.data() + std::size_t(token) * width, width, out);
  }
}

platform::Result<std::vector<float>, WhisperError> WhisperModel::encode(const std::vector<float>& features,
                                                                       int threads,
                                                                       const platform::CancellationToken& token,
                                                                       int context) const {
  const int bins = config_.melBins;
  const int allFrames = config_.windowFrames();
  const int positions = context > 0 ? std::min(context, config_.sourcePositions) : config_.sourcePositions;
  const int frames = 2 * positions;
  const int d = config_.modelWidth;
  if (features.size() != std::size_t(bins) * allFrames) {
    return platform::fail(WhisperError::invalidInput("the features do not cover one window"));
  }
  // The first convolution (kernel 3, padding 1) as a product over the frames' neighbourhoods.
  std::vector<float> columns(std::size_t(frames) * bins * 3, 0.0f);
  whisper::parallelFor(frames, threads, 64, [&](int first, int last) {
    for (int t = first; t < last; ++t) {
      float* row = columns.data() + std::size_t(t) * bins * 3;
      for (int m = 0; m < bins; ++m) {
        const float* feature = features.data() + std::size_t(m) * allFrames;
        for (int k = 0; k < 3; ++k) {
          const int at = t + k - 1;
          row[m * 3 + k] = at >= 0 && at < frames ? feature[at] : 0.0f;
        }
      }
    }
  });
  std::vector<float> first(std::size_t(frames) * d);
  conv1_.apply(columns.data(), frames, first.data(), threads);
  whisper::gelu(first.data(), first.size(), threads);
  // The second (kernel 3, stride 2, padding 1) halves the frames to the encoder's positions.
  columns.assign(std::size_t(positions) * d * 3, 0.0f);
  whisper::parallelFor(positions, threads, 32, [&](int begin, int end) {
    for (int t = begin; t < end; ++t) {
      float* row = columns.data() + std::size_t(t) * d * 3;
      for (int k = 0; k < 3; ++k) {
        const int at = 2 * t + k - 1;
        if (at < 0 || at >= frames) continue;
        const float* input = first.data() + std::size_t(at) * d;
        for (int channel = 0; channel < d; ++channel) row[channel * 3 + k] = input[channel];
      }
    }
  });
  std::vector<float> x(std::size_t(positions) * d);
  conv2_.apply(columns.data(), positions, x.data(), threads);
  std::vector<float>().swap(columns);
  std::vector<float>().swap(first);
  whisper::gelu(x.data(), x.size(), threads);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] += encoderPositions_[i];

  const int heads = config_.encoderHeads;
  const int headWidth = d / heads;
  const float scaling = 1.0f / std::sqrt(float(headWidth));
  std::vector<float> h(x.size()), q(x.size()), k(x.size()), v(x.size()), attended(x.size());
  std::vector<float> hidden(std::size_t(positions) * config_.encoderFeedForward);
  for (const auto& layer : encoderLayers_) {
    if (token.isCancelled()) return platform::fail(WhisperError::cancelled());
    whisper::layerNorm(x.data(), positions, d, layer.attentionNorm.gamma.data(), layer.attentionNorm.beta.data(),
                       h.data(), threads);
    layer.attention.query.apply(h.data(), positions, q.data(), threads);
    for (auto& value : q) value *= scaling;
    layer.attention.key.apply(h.data(), positions, k.data(), threads);
    layer.attention.value.apply(h.data(), positions, v.data(), threads);
    // Blocks of query rows per head, so that a block's scores (its rows × every position) stay in
    // the core's cache between the two products, and the cores share the blocks evenly.
    const int blocks = (positions + kQueryBlock - 1) / kQueryBlock;
    whisper::parallelFor(heads * blocks, threads, 1, [&](int first, int last) {
      for (int unit = first; unit < last; ++unit) {
        const int head = unit / blocks;
        const int row = (unit % blocks) * kQueryBlock;
        const int rows = std::min(kQueryBlock, positions - row);
        const std::size_t column = std::size_t(head) * headWidth;
        const std::size_t offset = std::size_t(row) * d + column;
        attendHead(q.data() + offset, rows, k.data() + column, v.data() + column, positions, headWidth, d, false, 0,
                   attended.data() + offset, nullptr);
      }
    });
    layer.attention.output.apply(attended.data(), positions, h.data(), threads);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] += h[i];

    whisper::layerNorm(x.data(), positions, d, layer.feedForwardNorm.gamma.data(), layer.feedForwardNorm.beta.data(),
                       h.data(), threads);
    layer.up.apply(h.data(), positions, hidden.data(), threads);
    whisper::gelu(hidden.data(), hidden.size(), threads);
    layer.down.apply(hidden.data(), positions, h.data(), threads);
    releaseInPlaceWeights(layer.inPlace);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] += h[i];
  }
  std::vector<float> out(x.size());
  whisper::layerNorm(x.data(), positions, d, encoderNorm_.gamma.data(), encoderNorm_.beta.data(), out.data(), threads);
  releaseInPlaceWeights();
  return out;
}

WhisperModel::WindowCross WhisperModel::crossOf(const std::vector<float>& encoded, int threads) const {
  const int d = config_.modelWidth;
  const int heads = config_.decoderHeads;
  const int headWidth = d / heads;
  // In int8 the cross-attention's keys and values are kept in float16: each step reads them all.
  const bool half = precision_ == WhisperPrecision::int8;
  WindowCross made;
  made.positions = int(encoded.size() / std::size_t(d));
  const int positions = made.positions;
  std::vector<float> keys(std::size_t(positions) * d), values(std::size_t(positions) * d);
  for (const auto& layer : decoderLayers_) {
    layer.cross.key.apply(encoded.data(), positions, keys.data(), threads);
    layer.cross.value.apply(encoded.data(), positions, values.data(), threads);
    std::vector<whisper::CrossHead> cross(static_cast<std::size_t>(heads));
    whisper::parallelFor(heads, threads, 1, [&](int first, int last) {
      for (int head = first; head < last; ++head) {
        cross[std::size_t(head)] =
            whisper::CrossHead(keys.data(), values.data(), positions, d, head * headWidth, headWidth, half);
      }
    });
    releaseInPlaceWeights(layer.inPlace);
    made.layers.push_back(std::move(cross));
  }
  releaseInPlaceWeights();
  return made;
}

WhisperModel::Batch WhisperModel::startBatch(const std::vector<const std::vector<float>*>& encoded, int threads) const {
  std::vector<WindowCross> windows;
  for (const auto* audio : encoded) windows.push_back(crossOf(*audio, threads));
  return startBatch(std::move(windows));
}

WhisperModel::Batch WhisperModel::startBatch(std::vector<WindowCross> windows) const {
  Batch batch;
  const int d = config_.modelWidth;
  for (auto& window : windows) {
    Batch::Item item;
    item.positions = window.positions;
    item.cross = std::move(window.layers);
    // Room for every position a window may take, of which only the rows fed are ever written:
    // mapped on its own, the pages beyond them stay untouched, so never resident, however much
    // the allocator keeps free; and the rows never move.
    item.layerRoom = std::size_t(config_.targetPositions) * d;
    item.self = whisper::MappedRoom(decoderLayers_.size() * 2 * item.layerRoom);
    batch.items_.push_back(std::move(item));
  }
  return batch;
}

WhisperModel::WindowCross WhisperModel::Batch::takeCross(int item) {
  auto& taken = items_[std::size_t(item)];
  WindowCross cross{taken.positions, std::move(taken.cross)};
  finish(item);
  return cross;
}

void WhisperModel::Batch::restart(int item) {
  auto& again = items_[std::size_t(item)];
  // A fresh room, so that the pages a long draw wrote go rather than stay for a short one.
  again.self = whisper::MappedRoom(again.self.size());
  again.length = 0;
}

void WhisperModel::Batch::finish(int item) {
  auto& finished = items_[std::size_t(item)];
  finished.cross = {};
  finished.self = whisper::MappedRoom();
}

WhisperModel::StepOutput WhisperModel::step(Batch& batch, const std::vector<Feed>& feeds, bool wantAlignment,
                                            int threads) const {
  const int d = config_.modelWidth;
  const int heads = config_.decoderHeads;
  const int headWidth = d / heads;
  const float scaling = 1.0f / std::sqrt(float(headWidth));

  // Every fed token is one row; rowStart[f] is the first row of feed f.
  std::vector<int> rowStart;
  int rows = 0;
  for (const auto& feed : feeds) {
    rowStart.push_back(rows);
    rows += int(feed.tokens.size());
  }
  std::vector<float> x(std::size_t(rows) * d);
  for (std::size_t f = 0; f < feeds.size(); ++f) {
    const auto& item = batch.items_[std::size_t(feeds[f].item)];
    for (std::size_t t = 0; t < feeds[f].tokens.size(); ++t) {
      const int position = item.length + int(t);
      const float* place = decoderPositions_.data() + std::size_t(position) * d;
      float* row = x.data() + std::size_t(rowStart[f] + int(t)) * d;
      embed(feeds[f].tokens[t], row);
      for (int i = 0; i < d; ++i) row[i] += place[i];
    }
  }

  StepOutput output;
  if (wantAlignment) {
    // Each row in room for all its heads at once: grown head by head, its vector would double
    // past them (24 000 floats held for 15 000 of Whisper small's ten heads).
    output.alignment.assign(std::size_t(rows), std::vector<float>());
    for (std::size_t f = 0; f < feeds.size(); ++f) {
      const std::size_t sources = std::size_t(batch.items_[std::size_t(feeds[f].item)].positions);
      for (std::size_t t = 0; t < feeds[f].tokens.size(); ++t) {
        output.alignment[std::size_t(rowStart[f]) + t].reserve(config_.alignmentHeads.size() * sources);
      }
    }
  }
  std::vector<float> h(x.size()), q(x.size()), k(x.size()), v(x.size()), attended(x.size());
  std::vector<float> hidden(std::size_t(rows) * config_.decoderFeedForward);
  // (feed, head) pairs, the unit of the attention's work.
  const int pairs = int(feeds.size()) * heads;
  for (std::size_t l = 0; l < decoderLayers_.size(); ++l) {
    const auto& layer = decoderLayers_[l];
    whisper::layerNorm(x.data(), rows, d, layer.selfNorm.gamma.data(), layer.selfNorm.beta.data(), h.data(), threads);
    layer.self.query.apply(h.data(), rows, q.data(), threads);
    for (auto& value : q) value *= scaling;
    layer.self.key.apply(h.data(), rows, k.data(), threads);
    layer.self.value.apply(h.data(), rows, v.data(), threads);
    for (std::size_t f = 0; f < feeds.size(); ++f) {
      auto& item = batch.items_[std::size_t(feeds[f].item)];
      const std::size_t count = feeds[f].tokens.size();
      if (std::size_t(item.length) + count > std::size_t(config_.targetPositions)) {
        throw std::length_error("a window fed past the decoder's positions");
      }
      std::memcpy(item.selfKeys(l) + std::size_t(item.length) * d, k.data() + std::size_t(rowStart[f]) * d,
                  sizeof(float) * count * d);
      std::memcpy(item.selfValues(l) + std::size_t(item.length) * d, v.data() + std::size_t(rowStart[f]) * d,
                  sizeof(float) * count * d);
    }
    whisper::parallelFor(pairs, threads, 1, [&](int first, int last) {
      for (int pair = first; pair < last; ++pair) {
        const int f = pair / heads;
        const int head = pair % heads;
        const auto& item = batch.items_[std::size_t(feeds[std::size_t(f)].item)];
        const int count = int(feeds[std::size_t(f)].tokens.size());
        const std::size_t column = std::size_t(head) * headWidth;
        const std::size_t row = std::size_t(rowStart[std::size_t(f)]) * d;
        attendHead(q.data() + row + column, count, item.selfKeys(l) + column,
                   item.selfValues(l) + column, item.length + count, headWidth, d, true, item.length,
                   attended.data() + row + column, nullptr);
      }
    });
    layer.self.output.apply(attended.data(), rows, h.data(), threads);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] += h[i];

    whisper::layerNorm(x.data(), rows, d, layer.crossNorm.gamma.data(), layer.crossNorm.beta.data(), h.data(),
                       threads);
    layer.cross.query.apply(h.data(), rows, q.data(), threads);
    for (auto& value : q) value *= scaling;
    // The alignment heads of this layer, whose weights are kept.
    std::vector<int> kept;
    if (wantAlignment) {
      for (const auto& [alignLayer, alignHead] : config_.alignmentHeads) {
        if (alignLayer == int(l)) kept.push_back(alignHead);
      }
    }
    std::vector<std::vector<float>> keptWeights(kept.empty() ? 0 : std::size_t(pairs));
    whisper::parallelFor(pairs, threads, 1, [&](int first, int last) {
      for (int pair = first; pair < last; ++pair) {
        const int f = pair / heads;
        const int head = pair % heads;
        const auto& item = batch.items_[std::size_t(feeds[std::size_t(f)].item)];
        const int count = int(feeds[std::size_t(f)].tokens.size());
        const int sources = item.positions;
        const std::size_t column = std::size_t(head) * headWidth;
        const std::size_t row = std::size_t(rowStart[std::size_t(f)]) * d;
        const auto& crossHead = item.cross[l][std::size_t(head)];
        auto& scores = scratch(1, std::size_t(count) * sources);
        crossHead.scores(q.data() + row + column, count, d, scores.data());
        whisper::softmaxRows(scores.data(), count, sources, sources);
        if (std::find(kept.begin(), kept.end(), head) != kept.end()) {
          keptWeights[std::size_t(pair)].assign(scores.begin(), scores.begin() + std::ptrdiff_t(count) * sources);
        }
        crossHead.weightedSum(scores.data(), count, attended.data() + row + column, d);
      }
    });
    if (wantAlignment) {
      // In the order the generation config names the heads.
      for (const auto& [alignLayer, alignHead] : config_.alignmentHeads) {
        if (alignLayer != int(l)) continue;
        for (std::size_t f = 0; f < feeds.size(); ++f) {
          const std::size_t sources = std::size_t(batch.items_[std::size_t(feeds[f].item)].positions);
          const auto& weights = keptWeights[f * std::size_t(heads) + std::size_t(alignHead)];
          for (std::size_t t = 0; t < feeds[f].tokens.size(); ++t) {
            auto& target = output.alignment[std::size_t(rowStart[f]) + t];
            target.insert(target.end(), weights.begin() + std::ptrdiff_t(t * sources),
                          weights.begin() + std::ptrdiff_t((t + 1) * sources));
          }
        }
      }
    }
    layer.cross.output.apply(attended.data(), rows, h.data(), threads);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] += h[i];

    whisper::layerNorm(x.data(), rows, d, layer.feedForwardNorm.gamma.data(), layer.feedForwardNorm.beta.data(),
                       h.data(), threads);
    layer.up.apply(h.data(), rows, hidden.data(), threads);
    whisper::gelu(hidden.data(), hidden.size(), threads);
    layer.down.apply(hidden.data(), rows, h.data(), threads);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] += h[i];
  }
  for (const auto& feed : feeds) batch.items_[std::size_t(feed.item)].length += int(feed.tokens.size());

  // The final norm and the logits, for the wanted positions only.
  std::vector<float> wanted;
  for (std::size_t f = 0; f < feeds.size(); ++f) {
    for (int at : feeds[f].logitsAt) {
      const float* row = x.data() + std::size_t(rowStart[f] + at) * d;
      wanted.insert(wanted.end(), row, row + d);
    }
  }
  const int wantedRows = int(wanted.size() / std::size_t(d));
  std::vector<float> normed(wanted.size());
  whisper::layerNorm(wanted.data(), wantedRows, d, decoderNorm_.gamma.data(), decoderNorm_.beta.data(), normed.data(),
                     threads);
  output.logits.resize(std::size_t(wantedRows) * config_.vocabularySize);
  logits_.apply(normed.data(), wantedRows, output.logits.data(), threads);
  return output;
}

}  // namespace vantrel
