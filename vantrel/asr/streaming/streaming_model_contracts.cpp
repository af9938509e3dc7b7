/*
 * Checks that loaded models have the input shapes and the output names the streaming recognisers
 * rely on. Each public check gives the first problem as text, or nothing when the models fit; the
 * end-of-utterance recogniser turns that text into a load failure. The decoder and joint checks
 * are shared between the recognisers, which pass in their own names and LSTM state shape. Outputs
 * are checked by name alone, without a shape.
 */
#include "vantrel/asr/streaming/streaming_model_contracts.h"

#include "vantrel/asr/streaming/encoder_cache.h"
#include "vantrel/asr/streaming/nemotron_streaming_config.h"
#include "vantrel/asr/streaming/rnnt_decoder.h"
#include "vantrel/asr/streaming/unified_config.h"
#include "vantrel/shared/models/model_contract.h"

namespace vantrel::StreamingModelContracts {

namespace C = ModelContract;

namespace {

// The names one recogniser gives the prediction network's token, its length and its output.
struct PredictionNames {
  const char* token;
  const char* length;
  const char* output;
};

// The Nemotron check uses kTokenNames and the other two kTargetNames. The LSTM state has the same
// names in both cases, so it is not listed here.
constexpr PredictionNames kTargetNames{"targets", "target_length", "decoder"};
constexpr PredictionNames kTokenNames{"token", "token_length", "decoder_out"};

// The prediction network fed one token and its LSTM state, returning its output and new state.
std::optional<std::string> predictionNetworkProblem(const platform::ml::MLModel& decoder, const std::string& name,
                                                    const PredictionNames& names,
                                                    const std::vector<std::int64_t>& state) {
  // The whole list is worked out before firstProblem is called, so no check can count on an
  // earlier one having passed. The state shape is asked of h_in and c_in; h_out and c_out only
  // have to exist.
  return C::firstProblem({
      C::arrayInputProblem(decoder, name, names.token, {1, 1}),
      C::arrayInputProblem(decoder, name, names.length, {1}),
      C::arrayInputProblem(decoder, name, "h_in", state),
      C::arrayInputProblem(decoder, name, "c_in", state),
      C::outputProblem(decoder, name, names.output),
      C::outputProblem(decoder, name, "h_out"),
      C::outputProblem(decoder, name, "c_out"),
  });
}

// A joint fed one encoder frame and one prediction, whatever their widths.
std::optional<std::string> jointStepProblem(const platform::ml::MLModel& joint, const std::string& name,
                                            const char* encoderInput, const char* decoderInput, const char* output) {
  // Only the middle size is left open; the outer two must be 1, which holds the joint to a single
  // frame and a single prediction per call.
  return C::firstProblem({
      C::arrayInputProblem(joint, name, encoderInput, {1, C::any, 1}),
      C::arrayInputProblem(joint, name, decoderInput, {1, C::any, 1}),
      C::outputProblem(joint, name, output),
  });
}

}  // namespace

// The cache shapes must stay equal to those the recogniser allocates in resetEncoderCachesLocked.
// Only pre_cache varies with the chunk size; the last size of audio_signal is open because the
// frame count comes from the mel step.
std::optional<std::string> endOfUtteranceProblem(const platform::ml::MLModel& encoder,
                                                 const platform::ml::MLModel& decoder,
                                                 const platform::ml::MLModel& joint,
                                                 const platform::ml::MLModel* fused,
                                                 const StreamingChunkConstants& chunk) {
  const std::vector<std::int64_t> state{RnntDecoder::layers, 1, RnntDecoder::hiddenSize};
  auto problem = C::firstProblem({
      C::arrayInputProblem(encoder, "streaming_encoder", "audio_signal", {1, 128, C::any}),
      C::arrayInputProblem(encoder, "streaming_encoder", "audio_length", {1}),
      C::arrayInputProblem(encoder, "streaming_encoder", "pre_cache", {1, 128, chunk.preEncodeCacheFrames}),
      C::arrayInputProblem(encoder, "streaming_encoder", "cache_last_channel", {17, 1, 70, 512}),
      C::arrayInputProblem(encoder, "streaming_encoder", "cache_last_time", {17, 1, 512, 8}),
      C::arrayInputProblem(encoder, "streaming_encoder", "cache_last_channel_len", {1}),
      C::outputProblem(encoder, "streaming_encoder", "encoded_output"),
      predictionNetworkProblem(decoder, "decoder", kTargetNames, state),
      jointStepProblem(joint, "joint_decision", "encoder_step", "decoder_step", "token_id"),
  });
  // Has to return here when there is no fused model: the list below dereferences the pointer in
  // each entry, and a list is evaluated in full.
  if (problem || !fused) return problem;
  // The fused model does both steps in one call, so it takes the token and state together with the
  // encoder frame and gives back the token id and the new state. No decoder_step is asked for, as
  // the prediction stays inside the model, and no length input either.
  return C::firstProblem({
      C::arrayInputProblem(*fused, "decoder_joint_decision_fused", "targets", {1, 1}),
      C::arrayInputProblem(*fused, "decoder_joint_decision_fused", "h_in", state),
      C::arrayInputProblem(*fused, "decoder_joint_decision_fused", "c_in", state),
      C::arrayInputProblem(*fused, "decoder_joint_decision_fused", "encoder_step", {1, C::any, 1}),
      C::outputProblem(*fused, "decoder_joint_decision_fused", "token_id"),
      C::outputProblem(*fused, "decoder_joint_decision_fused", "h_out"),
      C::outputProblem(*fused, "decoder_joint_decision_fused", "c_out"),
  });
}

// The shapes come from the config and not from constants, so a config that belongs to another
// model shows up here as a problem.
std::optional<std::string> nemotronProblem(const platform::ml::MLModel& encoder, const platform::ml::MLModel& decoder,
                                           const platform::ml::MLModel& joint, const platform::ml::MLModel* fused,
                                           const NemotronStreamingConfig& config) {
  const std::vector<std::int64_t> state{config.decoderLayers, 1, config.decoderHidden};
  // The mel length is exact here, totalMelFrames, where the end-of-utterance encoder leaves it
  // open.
  auto problem = C::firstProblem({
      C::arrayInputProblem(encoder, "encoder", "mel", {1, config.melFeatures, config.totalMelFrames}),
      C::arrayInputProblem(encoder, "encoder", "mel_length", {1}),
      C::arrayInputProblem(encoder, "encoder", "cache_channel", config.cacheChannelShape),
      C::arrayInputProblem(encoder, "encoder", "cache_time", config.cacheTimeShape),
      C::arrayInputProblem(encoder, "encoder", "cache_len", {1}),
      C::outputProblem(encoder, "encoder", "encoded"),
      predictionNetworkProblem(decoder, "decoder", kTokenNames, state),
      jointStepProblem(joint, "joint", "encoder", "decoder", "logits"),
  });
  if (problem || !fused) return problem;
  // Unlike the fused end-of-utterance model, this one must also take token_length, and it gives
  // logits in place of a token id.
  return C::firstProblem({
      C::arrayInputProblem(*fused, "decoder_joint", "token", {1, 1}),
      C::arrayInputProblem(*fused, "decoder_joint", "token_length", {1}),
      C::arrayInputProblem(*fused, "decoder_joint", "h_in", state),
      C::arrayInputProblem(*fused, "decoder_joint", "c_in", state),
      C::arrayInputProblem(*fused, "decoder_joint", "encoder", {1, C::any, 1}),
      C::outputProblem(*fused, "decoder_joint", "logits"),
      C::outputProblem(*fused, "decoder_joint", "h_out"),
      C::outputProblem(*fused, "decoder_joint", "c_out"),
  });
}

// This recogniser has no fused variant, and no cache is among the encoder inputs checked. The mel
// length is fixed by the window as windowSamples / 160 + 1 in whole numbers: 16000 samples need
// 101 frames, and 16100 samples also give 101.
std::optional<std::string> unifiedProblem(const platform::ml::MLModel& encoder, const platform::ml::MLModel& decoder,
                                          const platform::ml::MLModel& joint, const UnifiedConfig& config,
                                          std::int64_t windowSamples) {
  const std::vector<std::int64_t> state{config.decoderLayers, 1, config.decoderHidden};
  // The encoder must also give encoder_length, which the other two checks do not ask for. Its
  // output named encoder is a tensor name that happens to equal the model's label.
  return C::firstProblem({
      C::arrayInputProblem(encoder, "encoder", "mel", {1, config.melFeatures, windowSamples / 160 + 1}),
      C::arrayInputProblem(encoder, "encoder", "mel_length", {1}),
      C::outputProblem(encoder, "encoder", "encoder"),
      C::outputProblem(encoder, "encoder", "encoder_length"),
      predictionNetworkProblem(decoder, "decoder", kTargetNames, state),
      jointStepProblem(joint, "joint_decision", "encoder_step", "decoder_step", "token_id"),
  });
}

}  // namespace vantrel::StreamingModelContracts
