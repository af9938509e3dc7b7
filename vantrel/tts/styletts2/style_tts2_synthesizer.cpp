/*
 * Turns a token sequence and a reference mel into a waveform by running the model stages one after
 * another. Each run method wraps flat float or integer vectors as model arrays, calls a model from
 * the store and flattens what comes back, while synthesize derives the sizes that link the stages.
 * Token-length features are stretched to frame length by an alignment matrix before the decoder
 * stages. A failing stage or size check ends the call and returns its error. The prediction timer
 * is the one member written here, shared by successive calls.
 */
#include "vantrel/tts/styletts2/style_tts2_synthesizer.h"

#include <chrono>

#include "vantrel/tts/styletts2/style_tts2_signal.h"

namespace vantrel {

using platform::fail;
using platform::ml::MLMultiArrayPtr;
using Inputs = std::map<std::string, MLMultiArrayPtr>;
namespace C = StyleTTS2Constants;

// Puts a comma before each entry but the first, so {1, 512, 64} becomes "[1, 512, 64]" and an
// empty shape becomes "[]".
std::string shapeText(const std::vector<int64_t>& shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
  return text + "]";
}

namespace {

// Picks the model array type from T: int32_t vectors go to makeInt32, anything else to
// makeFloat32, so callers pass float vectors otherwise. A shape whose product differs from the
// number of values comes back as an error, which gives each stage a size check on its inputs.
template <typename T>
StyleTTS2Result<MLMultiArrayPtr> arrayOf(const std::vector<T>& values, const std::vector<int64_t>& shape) {
  auto array = [&] {
    if constexpr (std::is_same_v<T, int32_t>) {
      return StyleTTS2MultiArray::makeInt32(values, shape);
    } else {
      return StyleTTS2MultiArray::makeFloat32(values, shape);
    }
  }();
  if (!array) return fail(array.error());
  return std::move(*array);
}

// Signed, so that sizes compare and multiply with the int64_t dimensions without mixing signed and
// unsigned values.
int64_t count(const std::vector<float>& values) { return static_cast<int64_t>(values.size()); }

// The sizes of a flat array that must divide into rows of `rows`.
StyleTTS2Result<int64_t> columnsOf(const std::vector<float>& values, int64_t rows, const std::string& name,
                                   const std::string& expected) {
  // The test on rows comes first because the modulo would divide by zero. With 3 rows, 1536 values
  // give 512 columns, while 1537 values are refused rather than rounded down.
  if (rows <= 0 || values.empty() || count(values) % rows != 0) {
    return fail(StyleTTS2Error::invalidTensorShape(name, expected, std::to_string(values.size()) + " values"));
  }
  return count(values) / rows;
}

// Checks the length of a style vector before synthesize hands it on to the sampler or to
// mixStyles, whose results are used as two halves of halfStyleDim values.
StyleTTS2Result<void> requireStyle(const std::vector<float>& style, const std::string& stage) {
  if (count(style) != C::styleDim) {
    return fail(StyleTTS2Error::invalidTensorShape(stage, "[1, 256]", shapeText({1, count(style)})));
  }
  return {};
}

}  // namespace

StyleTTS2Synthesizer::StyleTTS2Synthesizer(std::shared_ptr<StyleTTS2ModelStore> store) : store_(std::move(store)) {}

// Common path of all stages: wraps the named arrays as features, runs the model and turns a model
// error into an inferenceFailed that carries the stage name.
StyleTTS2Result<std::shared_ptr<platform::ml::MLFeatureProvider>> StyleTTS2Synthesizer::predict(
    const platform::ml::MLModel& model, const Inputs& inputs, const std::string& stage) {
  std::map<std::string, platform::ml::MLFeatureValue> features;
  for (const auto& [name, array] : inputs) features.emplace(name, platform::ml::MLFeatureValue(array));
  platform::ml::MLDictionaryFeatureProvider provider(std::move(features));
  const auto start = std::chrono::steady_clock::now();
  auto result = model.asyncPrediction(provider);
  // Added before the result is tested, so failed predictions count towards the total as well. The
  // counter is atomic, so concurrent calls can add to it without losing time.
  predictionNanoseconds_ +=
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
  if (!result) return fail(StyleTTS2Error::inferenceFailed(stage, result.error().description));
  return std::move(*result);
}

// Reads the first output listed in the model description and ignores others, so it suits stages
// with a single output. The shape is dropped: callers recover the dimensions from the number of
// values.
StyleTTS2Result<StyleTTS2Synthesizer::Floats> StyleTTS2Synthesizer::singleOutput(const platform::ml::MLModel& model,
                                                                                  const Inputs& inputs,
                                                                                  const std::string& stage) {
  auto result = predict(model, inputs, stage);
  if (!result) return fail(result.error());
  const auto& outputs = model.modelDescription().outputDescriptionsByName;
  if (outputs.empty()) return fail(StyleTTS2Error::inferenceFailed(stage, "no output value"));
  auto value = (*result)->featureValue(outputs.begin()->first);
  if (!value || !value->multiArrayValue()) return fail(StyleTTS2Error::inferenceFailed(stage, "no output value"));
  return StyleTTS2MultiArray::toFloatArray(*value->multiArrayValue());
}

// Returns the arrays in the order of their sorted names, and callers pick them by position.
// Renaming a model's outputs can therefore swap what index 0 and index 1 mean without any error
// here.
StyleTTS2Result<std::vector<MLMultiArrayPtr>> StyleTTS2Synthesizer::outputs(const platform::ml::MLModel& model,
                                                                             const Inputs& inputs,
                                                                             const std::string& stage,
                                                                             std::size_t expected) {
  auto result = predict(model, inputs, stage);
  if (!result) return fail(result.error());
  const auto names = sortedOutputNames(model);
  // The exact count lets callers index the result without a bounds check of their own.
  if (names.size() != expected) {
    return fail(StyleTTS2Error::inferenceFailed(stage, "expected " + std::to_string(expected) + " outputs, got " +
                                                           std::to_string(names.size())));
  }
  std::vector<MLMultiArrayPtr> arrays;
  for (const auto& name : names) {
    auto value = (*result)->featureValue(name);
    if (!value || !value->multiArrayValue()) {
      return fail(StyleTTS2Error::inferenceFailed(stage, "missing output value(s)"));
    }
    arrays.push_back(value->multiArrayValue());
  }
  return arrays;
}

// Takes the ids unpadded, so n must equal ids.size(); otherwise the [1, n] shape does not fit the
// values and arrayOf fails.
StyleTTS2Result<StyleTTS2Synthesizer::Floats> StyleTTS2Synthesizer::runTextEncoder(const std::vector<int32_t>& ids,
                                                                                    int64_t n) {
  auto model = store_->textEncoder();
  if (!model) return fail(model.error());
  auto tokens = arrayOf(ids, {1, n});
  auto lengths = arrayOf(std::vector<int32_t>{static_cast<int32_t>(n)}, {1});
  // The mask is zero at all n positions, since no padding is added for this stage. Note that
  // runBert's attention mask works with ones for the real ids.
  auto mask = arrayOf(Floats(static_cast<std::size_t>(n), 0.0f), {1, n});
  if (!tokens || !lengths || !mask) return fail(!tokens ? tokens.error() : !lengths ? lengths.error() : mask.error());
  return singleOutput(**model, {{"tokens", *tokens}, {"input_lengths", *lengths}, {"text_mask", *mask}},
                      "text_encoder");
}

// Pads the ids with zeros to length p, runs the model chosen for n, and cuts the padding off the
// second output only. The embedding keeps all p rows, because the sampler takes it at that length.
StyleTTS2Result<std::pair<StyleTTS2Synthesizer::Floats, StyleTTS2Synthesizer::Floats>> StyleTTS2Synthesizer::runBert(
    const std::vector<int32_t>& ids, int64_t n, int64_t p) {
  auto model = store_->bertModel(n);
  if (!model) return fail(model.error());
  std::vector<int32_t> padded(ids);
  padded.resize(static_cast<std::size_t>(p), 0);
  std::vector<int32_t> attention(static_cast<std::size_t>(p), 0);
  // Ones for the n real ids, zeros for the padding. This needs n <= p, as the fill writes n
  // entries into an array of p; synthesize chooses p accordingly.
  std::fill(attention.begin(), attention.begin() + n, 1);
  auto tokens = arrayOf(padded, {1, p});
  auto mask = arrayOf(attention, {1, p});
  if (!tokens || !mask) return fail(!tokens ? tokens.error() : mask.error());
  auto arrays = outputs(**model, {{"tokens", *tokens}, {"attention_mask", *mask}}, "bert", 2);
  if (!arrays) return fail(arrays.error());
  const auto& durationShape = (*arrays)[1]->shape();
  // The rank is tested first so that reading index 2, and index 1 below, stays inside the shape.
  if (durationShape.size() != 3 || durationShape[2] != p) {
    return fail(StyleTTS2Error::invalidTensorShape("bert.d_en", "[1, C, " + std::to_string(p) + "]",
                                                   shapeText(durationShape)));
  }
  const int64_t c = durationShape[1];
  const Floats full = StyleTTS2MultiArray::toFloatArray(*(*arrays)[1]);
  // The row copies below read up to c * p values, so a shorter buffer must be refused here.
  if (count(full) < c * p) {
    return fail(StyleTTS2Error::invalidTensorShape("bert.d_en", "[1, C, " + std::to_string(p) + "]",
                                                   shapeText(durationShape)));
  }
  // Keeps the first n of the p values in each row and packs the rows tightly. With c = 2, p = 4
  // and n = 3, row 1 is read from offset 4 and written at offset 3.
  Floats dEn(static_cast<std::size_t>(c * n));
  for (int64_t row = 0; row < c; ++row) {
    std::copy_n(full.begin() + row * p, n, dEn.begin() + row * n);
  }
  return std::pair{StyleTTS2MultiArray::toFloatArray(*(*arrays)[0]), std::move(dEn)};
}

StyleTTS2Result<StyleTTS2Synthesizer::Floats> StyleTTS2Synthesizer::runReferenceEncoder(const Floats& referenceMel,
                                                                                         int64_t frames) {
  auto model = store_->refEncoder();
  if (!model) return fail(model.error());
  // The mel must fill its rows exactly: with 80 mel rows and 100 frames that is 8000 values. The
  // error text shows a negative frame count as 0.
  if (frames <= 0 || count(referenceMel) != C::nMels * frames) {
    return fail(StyleTTS2Error::invalidTensorShape("ref_encoder.mel", shapeText({1, 1, C::nMels, std::max<int64_t>(frames, 0)}),
                                                   std::to_string(referenceMel.size()) + " values"));
  }
  auto mel = arrayOf(referenceMel, {1, 1, C::nMels, frames});
  if (!mel) return fail(mel.error());
  return singleOutput(**model, {{"mel", *mel}}, "ref_encoder");
}

// Draws its noise from the seed alone, so the same seed repeats the same noise. Both e and p must
// describe the embedding exactly, while n serves only to choose the model.
StyleTTS2Result<StyleTTS2Synthesizer::Floats> StyleTTS2Synthesizer::runDiffusionSampler(
    const Floats& embedding, int64_t e, int64_t p, const Floats& referenceStyle, uint64_t seed, int64_t n) {
  auto model = store_->samplerModel(n);
  if (!model) return fail(model.error());
  StyleTTS2NoiseSource noise(seed);
  // Both draws share one generator, so their order is part of the result: the first styleDim
  // values start the sampler and the next 4 * styleDim fill the auxiliary noise. Swapping the two
  // lines would change the output for a given seed.
  const Floats initial = noise.gaussians(C::styleDim);
  const Floats auxiliary = noise.gaussians(4 * C::styleDim);
  auto noiseInit = arrayOf(initial, {1, 1, C::styleDim});
  auto noisesAux = arrayOf(auxiliary, {4, 1, 1, C::styleDim});
  auto embeddingArray = arrayOf(embedding, {1, p, e});
  auto features = arrayOf(referenceStyle, {1, count(referenceStyle)});
  if (!noiseInit || !noisesAux || !embeddingArray || !features) {
    return fail(!noiseInit ? noiseInit.error() : !noisesAux ? noisesAux.error()
                : !embeddingArray ? embeddingArray.error() : features.error());
  }
  return singleOutput(**model,
                      {{"noise_init", *noiseInit}, {"noises_aux", *noisesAux}, {"embedding", *embeddingArray},
                       {"features", *features}},
                      "fused_diffusion_sampler");
}

// The first output is flattened, but the logits stay a model array because
// StyleTTS2GlueOps::durations takes one and synthesize reports its shape on a mismatch.
StyleTTS2Result<std::pair<StyleTTS2Synthesizer::Floats, MLMultiArrayPtr>> StyleTTS2Synthesizer::runDurationPredictor(
    const Floats& dEn, int64_t c, int64_t n, const Floats& prosodic) {
  auto model = store_->durationPredictor();
  if (!model) return fail(model.error());
  auto features = arrayOf(dEn, {1, c, n});
  auto style = arrayOf(prosodic, {1, C::halfStyleDim});
  auto mask = arrayOf(Floats(static_cast<std::size_t>(n), 0.0f), {1, n});
  if (!features || !style || !mask) return fail(!features ? features.error() : !style ? style.error() : mask.error());
  auto arrays = outputs(**model, {{"d_en", *features}, {"s", *style}, {"text_mask", *mask}}, "duration_predictor", 2);
  if (!arrays) return fail(arrays.error());
  return std::pair{StyleTTS2MultiArray::toFloatArray(*(*arrays)[0]), (*arrays)[1]};
}

// The struct fields are filled by position from the sorted output names, so f0, noise and
// harmonicSource depend on that order.
StyleTTS2Result<StyleTTS2Synthesizer::F0nHarSource> StyleTTS2Synthesizer::runF0nHarSource(const Floats& en, int64_t d,
                                                                                          int64_t frames,
                                                                                          const Floats& prosodic) {
  auto model = store_->fusedF0nHarSource();
  if (!model) return fail(model.error());
  auto features = arrayOf(en, {1, d, frames});
  auto style = arrayOf(prosodic, {1, C::halfStyleDim});
  if (!features || !style) return fail(!features ? features.error() : style.error());
  auto arrays = outputs(**model, {{"en", *features}, {"s", *style}}, "fused_f0n_har_source", 3);
  if (!arrays) return fail(arrays.error());
  return F0nHarSource{StyleTTS2MultiArray::toFloatArray(*(*arrays)[0]),
                      StyleTTS2MultiArray::toFloatArray(*(*arrays)[1]),
                      StyleTTS2MultiArray::toFloatArray(*(*arrays)[2])};
}

StyleTTS2Result<StyleTTS2Synthesizer::Floats> StyleTTS2Synthesizer::runDecoderPre(const Floats& asr, int64_t h,
                                                                                   int64_t frames, const Floats& f0,
                                                                                   const Floats& noise,
                                                                                   const Floats& acoustic) {
  auto model = store_->decoderPre();
  if (!model) return fail(model.error());
  auto asrArray = arrayOf(asr, {1, h, frames});
  // The lengths of the pitch and noise inputs come from the vectors themselves, so a wrong length
  // is not caught by arrayOf but left to the model.
  auto f0Array = arrayOf(f0, {1, count(f0)});
  auto noiseArray = arrayOf(noise, {1, count(noise)});
  auto ref = arrayOf(acoustic, {1, C::halfStyleDim});
  if (!asrArray || !f0Array || !noiseArray || !ref) {
    return fail(!asrArray ? asrArray.error() : !f0Array ? f0Array.error() : !noiseArray ? noiseArray.error() : ref.error());
  }
  return singleOutput(**model, {{"asr", *asrArray}, {"f0_pred", *f0Array}, {"n_pred", *noiseArray}, {"ref", *ref}},
                      "decoder_pre");
}

// Needs channels * length values in features; the harmonic source is passed at whatever length the
// earlier stage gave it.
StyleTTS2Result<StyleTTS2Synthesizer::Floats> StyleTTS2Synthesizer::runDecoderUpsample(const Floats& features,
                                                                                        int64_t channels, int64_t length,
                                                                                        const Floats& acoustic,
                                                                                        const Floats& harmonicSource) {
  auto model = store_->decoderUpsample();
  if (!model) return fail(model.error());
  auto x = arrayOf(features, {1, channels, length});
  auto ref = arrayOf(acoustic, {1, C::halfStyleDim});
  auto harmonic = arrayOf(harmonicSource, {1, 1, count(harmonicSource)});
  if (!x || !ref || !harmonic) return fail(!x ? x.error() : !ref ? ref.error() : harmonic.error());
  return singleOutput(**model, {{"x_pre", *x}, {"ref", *ref}, {"har_source", *harmonic}}, "decoder_upsample");
}

// Runs the stages in dependency order: text features, embedding, style, durations, alignment, then
// the decoder. The sizes n, p, h, e, c, D and f found on the way fix the shapes of later inputs.
StyleTTS2Result<StyleTTS2Synthesizer::Floats> StyleTTS2Synthesizer::synthesize(const std::vector<int32_t>& ids,
                                                                                const Floats& referenceMel,
                                                                                int64_t frames, uint64_t seed,
                                                                                float alpha, float beta) {
  const auto n = static_cast<int64_t>(ids.size());
  // The raw-id entry points can hand over nothing; every stage needs one token at least.
  if (n == 0) return fail(StyleTTS2Error::invalidTensorShape("tokens", "[1, N] with N >= 1", "[1, 0]"));
  // Up to defaultTokenLength tokens share one padded length; longer input takes its length from
  // the store's buckets. With a default of 57, 40 tokens are padded to 57, while 58 tokens need a
  // bucket.
  int64_t p = C::defaultTokenLength;
  if (n > C::defaultTokenLength) {
    auto bucket = StyleTTS2ModelStore::bucket(n);
    if (!bucket) return fail(bucket.error());
    p = *bucket;
  }
  auto textFeatures = runTextEncoder(ids, n);
  if (!textFeatures) return fail(textFeatures.error());
  auto h = columnsOf(*textFeatures, n, "text_encoder", "[1, H, " + std::to_string(n) + "]");
  if (!h) return fail(h.error());
  *h = count(*textFeatures) / n;

  auto bert = runBert(ids, n, p);
  if (!bert) return fail(bert.error());
  // These names refer into bert, so it must outlive their use in the sampler and the duration
  // predictor.
  auto& [embedding, dEn] = *bert;
  // Divides exactly, since runBert sized dEn as c * n.
  const int64_t c = count(dEn) / n;
  auto e = columnsOf(embedding, p, "bert.embedding", "[1, " + std::to_string(p) + ", E]");
  if (!e) return fail(e.error());

  auto referenceStyle = runReferenceEncoder(referenceMel, frames);
  if (!referenceStyle) return fail(referenceStyle.error());
  if (auto ok = requireStyle(*referenceStyle, "ref_encoder"); !ok) return fail(ok.error());
  auto predicted = runDiffusionSampler(embedding, *e, p, *referenceStyle, seed, n);
  if (!predicted) return fail(predicted.error());
  if (auto ok = requireStyle(*predicted, "fused_diffusion_sampler"); !ok) return fail(ok.error());
  // The sampled style goes first and the reference second; alpha and beta weigh the two, so the
  // argument order matters. The acoustic part feeds the decoder stages, the prosodic part the
  // duration and pitch stages.
  const auto [acoustic, prosodic] = StyleTTS2GlueOps::mixStyles(*predicted, *referenceStyle, alpha, beta);

  auto duration = runDurationPredictor(dEn, c, n, prosodic);
  if (!duration) return fail(duration.error());
  auto& [d, logits] = *duration;
  auto durations = StyleTTS2GlueOps::durations(*logits);
  if (!durations) return fail(durations.error());
  // One duration per token is required, because the alignment gets a row for each duration and the
  // products below use n as their inner size.
  if (static_cast<int64_t>(durations->size()) != n) {
    return fail(StyleTTS2Error::invalidTensorShape("duration_logits", "[1, " + std::to_string(n) + ", C]",
                                                   shapeText(logits->shape())));
  }
  auto dWidth = columnsOf(d, n, "duration_predictor.d", "[1, " + std::to_string(n) + ", D]");
  if (!dWidth) return fail(dWidth.error());
  // Durations {2, 1} give f = 3 and the rows 1 1 0 and 0 0 1. As each duration is at least 1, f is
  // never below n.
  const auto [alignment, f] = StyleTTS2GlueOps::alignmentMatrix(*durations);
  logger_.info("StyleTTS2 alignment: " + std::to_string(n) + " tokens \u2192 " + std::to_string(f) + " frames");

  // The predictor gives d as N × D, but the product with the N × F alignment needs N as the inner
  // size. The text features are already H × N and need no transpose.
  const Floats dT = StyleTTS2GlueOps::transpose(d, n, *dWidth);
  Floats en = StyleTTS2GlueOps::matmul(dT, *dWidth, n, alignment, f);
  Floats asr = StyleTTS2GlueOps::matmul(*textFeatures, *h, n, alignment, f);
  // Both feature sets are shifted alike so that they stay on the same frames. A row a b c becomes
  // a a b: the last frame drops out and the length f is kept.
  en = StyleTTS2GlueOps::shiftRightByOne(en, *dWidth, f);
  asr = StyleTTS2GlueOps::shiftRightByOne(asr, *h, f);

  auto source = runF0nHarSource(en, *dWidth, f, prosodic);
  if (!source) return fail(source.error());
  auto decoderFeatures = runDecoderPre(asr, *h, f, source->f0, source->noise, acoustic);
  if (!decoderFeatures) return fail(decoderFeatures.error());
  // The next stage takes 512 channels at two steps per frame, so 32 frames must give 512 * 64 =
  // 32768 values.
  if (count(*decoderFeatures) != 512 * 2 * f) {
    return fail(StyleTTS2Error::invalidTensorShape("decoder_pre", shapeText({1, 512, 2 * f}),
                                                   std::to_string(decoderFeatures->size()) + " values"));
  }
  auto waveform = runDecoderUpsample(*decoderFeatures, 512, 2 * f, acoustic, source->harmonicSource);
  if (!waveform) return fail(waveform.error());
  // A waveform no longer than the trim yields an empty success, not an error, and the test keeps
  // the unsigned subtraction below from wrapping round.
  if (count(*waveform) <= C::trailingTrimSamples) return Floats();
  waveform->resize(waveform->size() - C::trailingTrimSamples);
  return std::move(*waveform);
}

}  // namespace vantrel
