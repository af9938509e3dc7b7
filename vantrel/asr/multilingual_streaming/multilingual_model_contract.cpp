/*
 * Compares the inputs and outputs that a set's models declare with the names and shapes the
 * recogniser works with, most of them sized from the configuration. contractProblem goes through
 * the models in a fixed order starting at the encoder, skips those that are null, and stops
 * checking at the first model with a problem. The decoder and the fused models share one check for
 * their token and state inputs. The result is empty when nothing differs.
 */
#include "vantrel/asr/multilingual_streaming/multilingual_model_contract.h"

#include "vantrel/shared/models/model_contract.h"

namespace vantrel::multilingual {

namespace C = ModelContract;

namespace {

// The width of the encoder's projection that the fused and batched joints take.
constexpr std::int64_t kProjectionWidth = 640;

// The prediction network's inputs, shared by the decoder and the fused models.
std::optional<std::string> tokenStepProblem(const platform::ml::MLModel& model, const std::string& name,
                                            const std::vector<std::int64_t>& state) {
  // The braced list is built before the call, so each check runs even when an earlier one has
  // found a problem; the order of the list decides which is reported.
  return C::firstProblem({C::arrayInputProblem(model, name, "token", {1, 1}),
                          C::arrayInputProblem(model, name, "token_length", {1}),
                          C::arrayInputProblem(model, name, "h_in", state), C::arrayInputProblem(model, name, "c_in", state),
                          C::outputProblem(model, name, "h_out"), C::outputProblem(model, name, "c_out")});
}

}  // namespace

std::optional<std::string> contractProblem(const ModelSetView& models, const NemotronMultilingualStreamingConfig& config) {
  // Layers, batch of one, hidden size: 2 layers of 640 units give {2, 1, 640}. h_in and c_in must
  // both have this shape.
  const std::vector<std::int64_t> state{config.decoderLayers, 1, config.decoderHidden};
  std::optional<std::string> problem;
  if (models.encoder) {
    // A stateful encoder keeps its attention caches in its state and is fed no cache arrays.
    const bool stateful = !models.encoder->modelDescription().stateDescriptionsByName.empty();
    // For a stateful encoder an empty optional takes the place of each cache check and counts as
    // no problem. cache_len is still required of both kinds.
    problem = C::firstProblem({
        C::arrayInputProblem(*models.encoder, "encoder", "mel", {1, config.melFeatures, config.totalMelFrames}),
        C::arrayInputProblem(*models.encoder, "encoder", "mel_length", {1}),
        stateful ? std::nullopt
                 : C::arrayInputProblem(*models.encoder, "encoder", "cache_channel", config.cacheChannelShape),
        stateful ? std::nullopt : C::arrayInputProblem(*models.encoder, "encoder", "cache_time", config.cacheTimeShape),
        C::arrayInputProblem(*models.encoder, "encoder", "cache_len", {1}),
        C::arrayInputProblem(*models.encoder, "encoder", "prompt_id", {1}),
        C::outputProblem(*models.encoder, "encoder", "encoded"),
    });
  }
  // The test of `problem` here and below keeps a later model from overwriting the first message.
  if (!problem && models.decoder) {
    problem = C::firstProblem({tokenStepProblem(*models.decoder, "decoder", state),
                               C::outputProblem(*models.decoder, "decoder", "decoder_out")});
  }
  if (!problem && models.joint) {
    // The decoder width is left open because makeDecoderSlice takes it from the decoder's own
    // output.
    problem = C::firstProblem({
        C::arrayInputProblem(*models.joint, "joint", "encoder", {1, config.encoderDim, 1}),
        C::arrayInputProblem(*models.joint, "joint", "decoder", {1, C::any, 1}),
        C::outputProblem(*models.joint, "joint", "logits"),
    });
  }
  if (!problem && models.decoderJoint) {
    problem = C::firstProblem({
        tokenStepProblem(*models.decoderJoint, "decoder_joint", state),
        C::arrayInputProblem(*models.decoderJoint, "decoder_joint", "encoder", {1, config.encoderDim, 1}),
        C::outputProblem(*models.decoderJoint, "decoder_joint", "logits"),
    });
  }
  if (!problem && models.decoderJointArgmax) {
    // This model must give a token_id instead of logits, so no argmax over scores follows it.
    problem = C::firstProblem({
        tokenStepProblem(*models.decoderJointArgmax, "decoder_joint_argmax", state),
        C::arrayInputProblem(*models.decoderJointArgmax, "decoder_joint_argmax", "encoder", {1, config.encoderDim, 1}),
        C::outputProblem(*models.decoderJointArgmax, "decoder_joint_argmax", "token_id"),
    });
  }
  if (!problem && models.decoderJointNoEncProj) {
    // Takes one frame already projected, in the layout makeProjectionFrame builds, where
    // decoder_joint takes the raw encoder frame.
    problem = C::firstProblem({
        tokenStepProblem(*models.decoderJointNoEncProj, "decoder_joint_noencproj", state),
        C::arrayInputProblem(*models.decoderJointNoEncProj, "decoder_joint_noencproj", "encoder_proj",
                             {1, 1, kProjectionWidth}),
        C::outputProblem(*models.decoderJointNoEncProj, "decoder_joint_noencproj", "logits"),
    });
  }
  if (!problem && models.jointNoEncProjBatched) {
    // The second dimension is the window and may have any size here; batchWindowOf reads it from
    // this same input.
    problem = C::firstProblem({
        C::arrayInputProblem(*models.jointNoEncProjBatched, "joint_noencproj_batched", "encoder_proj",
                             {1, C::any, kProjectionWidth}),
        C::arrayInputProblem(*models.jointNoEncProjBatched, "joint_noencproj_batched", "decoder", {1, C::any, 1}),
        C::outputProblem(*models.jointNoEncProjBatched, "joint_noencproj_batched", "logits"),
    });
  }
  // A set with no models also ends here without a problem, so an empty result does not show that
  // the set is complete.
  return problem;
}

}  // namespace vantrel::multilingual
