#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/concurrency/cancellation.h"
#include "platform/core/result.h"
#include "vantrel/asr/whisper/mapped_room.h"
#include "vantrel/asr/whisper/weight_arena.h"
#include "vantrel/asr/whisper/whisper_attention.h"
#include "vantrel/asr/whisper/whisper_config.h"
#include "vantrel/asr/whisper/whisper_error.h"
#include "vantrel/asr/whisper/whisper_kernels.h"
#include "vantrel/asr/whisper/whisper_tokenizer.h"
#include "vantrel/shared/safetensors_file.h"

namespace vantrel {

enum class WhisperPrecision {
  float32,
  // The decoder's matrices rounded to int8 blocks; the encoder and the cross-attention's keys and
  // values, which run once per window over every audio position, stay float32.
  int8,
};

// int8 unless VANTREL_WHISPER_PRECISION says "float32": the decoder reads every weight for each
// token, so on every processor a quarter of the bytes is most of its time saved.
WhisperPrecision defaultWhisperPrecision();

// A Whisper encoder-decoder read from its set's model.safetensors by the checkpoint's own names:
// every tensor of the file is used, a missing or misshapen one fails the load naming it. Every
// size the set's files give is checked against the weights before anything is made of it. The
// weights read at every token go from the mapped file straight into what the model keeps (int8
// blocks where the set runs in int8), one tensor's pages of the file resident at a time; those
// read once per window stay in the file. Const once loaded; any number of decodes may run on it
// at once.
class WhisperModel {
 public:
  static platform::Result<std::shared_ptr<const WhisperModel>, WhisperError> load(const std::filesystem::path& folder,
                                                                                 WhisperPrecision precision);

  const WhisperConfig& config() const { return config_; }
  const WhisperTokenizer& tokenizer() const { return tokenizer_; }
  WhisperPrecision precision() const { return precision_; }
  // The bytes the weights hold in memory.
  std::size_t weightBytes() const;

  // The encoder's output (positions × width, row-major) of one window's features (melBins ×
  // windowFrames, mel-major, as WhisperFeatures gives them). The model was trained on all
  // sourcePositions of a 30 s window, and only then gives its reference's output; fewer read only
  // the window's first 2 · positions frames, for a cheaper, rougher decode.
  platform::Result<std::vector<float>, WhisperError> encode(const std::vector<float>& features, int threads,
                                                             const platform::CancellationToken& token,
                                                             int positions = 0) const;

  // One window's cross-attention keys and values, made from its encoder output: a batch takes them
  // as they are, so that a window asked its language and then transcribed makes them once.
  struct WindowCross {
    // The encoder's positions the window was encoded to.
    int positions = 0;
    std::vector<std::vector<whisper::CrossHead>> layers;  // per layer, per head
  };
  WindowCross crossOf(const std::vector<float>& encoded, int threads) const;

  // The decoder's caches for a batch of windows decoded together: the cross-attention keys and
  // values of each window's encoder output, and the self-attention keys and values of the tokens
  // fed so far.
  class Batch {
   public:
    int size() const { return int(items_.size()); }
    int length(int item) const { return items_[std::size_t(item)].length; }
    // The encoder's positions of the window's audio.
    int positions(int item) const { return items_[std::size_t(item)].positions; }
    // Lets go of a window's caches once no step feeds it again: the others of its batch decode
    // on without them.
    void finish(int item);
    // Empties a window's tokens' room for a decode of it again from its first token, its
    // cross-attention's keys and values kept.
    void restart(int item);
    // Takes a window's cross-attention keys and values out, for a batch after this one; the batch
    // feeds that window no more.
    WindowCross takeCross(int item);

   private:
    friend class WhisperModel;
    struct Item {
      // The encoder's positions the window was encoded to.
      int positions = 0;
      std::vector<std::vector<whisper::CrossHead>> cross;      // per layer, per head
      // Per layer, the fed tokens' keys and then their values, rows of width floats, each in room
      // for targetPositions of them: written as tokens come, since a window rarely takes more
      // than a fraction of them.
      whisper::MappedRoom self;
      std::size_t layerRoom = 0;  // floats: targetPositions rows
      float* selfKeys(std::size_t layer) { return self.data() + 2 * layer * layerRoom; }
      float* selfValues(std::size_t layer) { return self.data() + (2 * layer + 1) * layerRoom; }
      const float* selfKeys(std::size_t layer) const { return self.data() + 2 * layer * layerRoom; }
      const float* selfValues(std::size_t layer) const { return self.data() + (2 * layer + 1) * layerRoom; }
      int length = 0;
    };
    std::vector<Item> items_;
  };

  Batch startBatch(const std::vector<const std::vector<float>*>& encoded, int threads) const;
  Batch startBatch(std::vector<WindowCross> windows) const;

  // New tokens of one window of the batch, fed at the positions after those it was fed before.
  struct Feed {
    int item = 0;
    std::vector<int> tokens;
    // Which of `tokens` the logits are wanted after (indices into `tokens`).
    std::vector<int> logitsAt;
  };
  struct StepOutput {
    // One row of vocabularySize logits per wanted position, in the order of the feeds and their
    // `logitsAt`.
    std::vector<float> logits;
    // When asked for: per fed token (in feed order), the cross-attention weights of the alignment
    // heads, heads × the window's positions.
    std::vector<std::vector<float>> alignment;
  };
  // Runs the decoder over the feeds (each window at most once) and extends their caches.
  StepOutput step(Batch& batch, const std::vector<Feed>& feeds, bool wantAlignment, int threads) const;

 private:
  struct Norm {
    std::span<const float> gamma, beta;
  };
  struct Attention {
    whisper::LinearWeights query, key, value, output;
  };
  using InPlace = std::vector<const SafetensorsFile::Tensor*>;
  struct EncoderLayer {
    Norm attentionNorm;
    Attention attention;
    Norm feedForwardNorm;
    whisper::LinearWeights up, down;
    // Its weights used where the file holds them.
    InPlace inPlace;
  };
  struct DecoderLayer {
    Norm selfNorm;
    Attention self;
    Norm crossNorm;
    Attention cross;
    Norm feedForwardNorm;
    whisper::LinearWeights up, down;
    // Its cross-attention's keys and values where the file holds them.
    InPlace inPlace;
  };

  WhisperModel() = default;
  class Loader;

  // The token's embedding, exactly as the checkpoint gives it, into `out` (width floats).
  void embed(int token, float* out) const;
  // Drops the file's pages of the weights used in place once a pass over them is done: the
  // system keeps them in its cache, free to reclaim, and the next pass maps them again. A layer's
  // go as soon as it has run, so that a pass holds one layer of the file at a time rather than
  // all of them beside its buffers (the float32 encoder of Whisper small is 350 MB).
  void releaseInPlaceWeights() const;
  void releaseInPlaceWeights(const InPlace& tensors) const;

  WhisperConfig config_;
  WhisperTokenizer tokenizer_;
  WhisperPrecision precision_ = WhisperPrecision::float32;
  // The set's file, mapped for the model's life: the weights read once per window (the encoder's,
  // the cross-attention's keys and values) are used where it holds them, when it holds them as
  // float32; the rest, read at every token, are in the arena.
  std::shared_ptr<const SafetensorsFile> file_;
  InPlace inPlace_;  // all of them, the layers' too
  whisper::WeightArena weights_;
  whisper::LinearWeights conv1_, conv2_;  // as (out) × (in · 3) matrices
  std::span<const float> encoderPositions_;
  std::vector<EncoderLayer> encoderLayers_;
  Norm encoderNorm_;
  whisper::LinearWeights logits_;  // the output projection, tied to the token embedding unless the file has its own
  // The embedding where the logits' rows are not it: rounded to int8, its rows are read from the
  // file as a token needs them, and their pages dropped after; a projection of their own in
  // float32, it is kept beside them.
  const SafetensorsFile::Tensor* embeddingRows_ = nullptr;
  std::span<const float> tokenEmbedding_;
  std::span<const float> decoderPositions_;
  std::vector<DecoderLayer> decoderLayers_;
  Norm decoderNorm_;
};

}  // namespace vantrel
