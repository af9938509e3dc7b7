/*
 * Builds the four models of a TDT recogniser from a checkpoint's weights and saves each in its own
 * folder. Every writer follows the same path: it takes its tensors from NemoWeights, attaches them
 * to a ScriptModuleWriter under the attribute names its program uses, defines the program, and
 * hands the module to save() with its inputs and outputs. The first failure ends the writer and is
 * returned, and nothing is written before save(). The order of the tensors in the lists is a
 * contract with the programs in tdt_programs.cpp, which reach them by index.
 */
#include "vantrel/asr/nemo/tdt_model_writer.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs/atomic_file.h"
#include "platform/ml/ml_model_description.h"
#include "platform/ml/script_module_writer.h"
#include "vantrel/asr/nemo/tdt_programs.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
namespace ml = platform::ml;
using platform::fail;
using platform::ml::HostTensor;
using Kind = NemoExportError::Kind;
using Written = platform::Result<void, NemoExportError>;

// A dimension of -1 in `shape` is one whose length varies from call to call, such as the frames of
// "mel".
ml::MLFeatureDescription feature(const std::string& name, std::vector<std::int64_t> shape,
                                 ml::MLMultiArrayDataType type = ml::MLMultiArrayDataType::float32) {
  ml::MLFeatureDescription description;
  description.name = name;
  description.dataType = type;
  description.shape = std::move(shape);
  return description;
}

// Writes the archive first and the description second, so a failed archive leaves no new
// description beside it. If the description fails, the archive just written stays in the folder. A
// folder that already exists is not an error.
Written save(const ml::ScriptModuleWriter& module, const fs::path& folder, std::vector<ml::MLFeatureDescription> inputs,
             std::vector<ml::MLFeatureDescription> outputs, std::map<std::string, std::string> metadata = {}) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(NemoExportError{Kind::cannotWrite, "cannot create " + folder.string() + ": " + ec.message()});
  if (auto saved = module.save(folder / "model.pt"); !saved) {
    return fail(NemoExportError{Kind::cannotWrite,
                                "cannot write " + (folder / "model.pt").string() + ": " + saved.error().message});
  }
  ml::ModelDescription description;
  ml::MLFunctionDescription main;
  main.inputs = std::move(inputs);
  main.outputs = std::move(outputs);
  description.functions["main"] = std::move(main);
  description.author = "NeMo checkpoint, exported on this computer";
  description.creatorDefined = std::move(metadata);
  if (auto written = platform::fs::AtomicFile::write(folder / "coremldata.bin", description.toJson()); !written) {
    return fail(NemoExportError{Kind::cannotWrite,
                                "cannot write " + (folder / "coremldata.bin").string() + ": " + written.error().message});
  }
  return {};
}

// A step of building a module, failed with libtorch's message.
Written built(const platform::Result<void, ml::ScriptError>& step) {
  if (!step) return fail(NemoExportError{Kind::cannotBuild, "the models cannot be built: " + step.error().message});
  return {};
}

// Appends the weights `names` to `into`, in their order.
Written takeInto(NemoWeights& weights, std::vector<HostTensor>& into, const std::vector<std::string>& names) {
  // On a failure the tensors taken so far stay in `into`; the callers return at once and drop the
  // list.
  for (const auto& name : names) {
    auto tensor = weights.take(name);
    if (!tensor) return fail(tensor.error());
    into.push_back(std::move(*tensor));
  }
  return {};
}

// The weights of one conformer layer, in the order the encoder's program indexes them.
const std::vector<std::string> kLayer{
    "norm_feed_forward1.weight", "norm_feed_forward1.bias", "feed_forward1.linear1.weight",
    "feed_forward1.linear1.bias", "feed_forward1.linear2.weight", "feed_forward1.linear2.bias",
    "norm_self_att.weight", "norm_self_att.bias", "self_attn.linear_q.weight", "self_attn.linear_q.bias",
    "self_attn.linear_k.weight", "self_attn.linear_k.bias", "self_attn.linear_v.weight",
    "self_attn.linear_v.bias", "self_attn.linear_out.weight", "self_attn.linear_out.bias",
    "self_attn.linear_pos.weight", "self_attn.pos_bias_u", "self_attn.pos_bias_v", "norm_conv.weight",
    "norm_conv.bias", "conv.pointwise_conv1.weight", "conv.pointwise_conv1.bias", "conv.depthwise_conv.weight",
    "conv.depthwise_conv.bias", "conv.batch_norm.weight", "conv.batch_norm.bias", "conv.batch_norm.running_mean",
    "conv.batch_norm.running_var", "conv.pointwise_conv2.weight", "conv.pointwise_conv2.bias",
    "norm_feed_forward2.weight", "norm_feed_forward2.bias", "feed_forward2.linear1.weight",
    "feed_forward2.linear1.bias", "feed_forward2.linear2.weight", "feed_forward2.linear2.bias", "norm_out.weight",
    "norm_out.bias"};

// The dw_striding subsampling's convolutions: the first, then a depthwise and a pointwise one
// per further halving.
std::vector<std::string> subsamplingNames(int stages) {
  std::vector<std::string> names{"encoder.pre_encode.conv.0.weight", "encoder.pre_encode.conv.0.bias"};
  for (int s = 1; s < stages; ++s) {
    // The indices skip the places between convolutions that have no weights: three stages give 0,
    // 2, 3, 5 and 6. With a weight and a bias each, stage s starts at place 4 * s - 2 of the list,
    // which is where the encoder's program looks for it.
    for (int index : {3 * s - 1, 3 * s}) {
      names.push_back("encoder.pre_encode.conv." + std::to_string(index) + ".weight");
      names.push_back("encoder.pre_encode.conv." + std::to_string(index) + ".bias");
    }
  }
  return names;
}

// One conformer layer's weights; a layer-normed convolution has no running statistics, and
// their places stay empty.
platform::Result<std::vector<HostTensor>, NemoExportError> layerWeights(NemoWeights& weights, int index, bool layerNorm) {
  std::vector<HostTensor> layer;
  for (const auto& suffix : kLayer) {
    if (layerNorm && suffix.find("running_") != std::string::npos) {
      // The placeholder keeps the later weights at their indices: without it
      // "conv.pointwise_conv2.weight" would move from 29 to 27. The program's layer-norm form does
      // not read places 27 and 28.
      layer.push_back(HostTensor{ml::HostTensorType::float32, {0}, {}});
      continue;
    }
    if (auto taken = takeInto(weights, layer, {"encoder.layers." + std::to_string(index) + "." + suffix}); !taken) {
      return fail(taken.error());
    }
  }
  return layer;
}

}  // namespace

Written writePreprocessor(const NemoPreprocessorConfig& config, NemoWeights& weights, const fs::path& into) {
  auto window = weights.take("preprocessor.featurizer.window", {config.window});
  if (!window) return fail(window.error());
  // The filterbank has one column per bin of a one-sided spectrum: an nFft of 512 gives 257. The
  // program multiplies it with the spectrum, so the two must agree.
  auto fb = weights.take("preprocessor.featurizer.fb", {1, config.features, config.nFft / 2 + 1});
  if (!fb) return fail(fb.error());
  ml::ScriptModuleWriter preprocessor("NemoPreprocessor");
  // The program refers to self.window and self.fb, so both are attached before it is defined.
  if (auto ok = built(preprocessor.buffer("window", std::move(*window))); !ok) return ok;
  if (auto ok = built(preprocessor.buffer("fb", std::move(*fb))); !ok) return ok;
  if (auto ok = built(preprocessor.define(preprocessorProgram(config))); !ok) return ok;
  auto audio = feature("audio_signal", {1, 240000});
  audio.constraintType = ml::ShapeConstraintType::range;
  // The batch is fixed at 1, while the number of samples runs from 1 upwards, with -1 as the open
  // end. The shape given above is therefore not the only one accepted.
  audio.sizeRangeForDimension = {{1, 1}, {1, -1}};
  return save(preprocessor, into, {audio, feature("audio_length", {1}, ml::MLMultiArrayDataType::int32)},
              {feature("mel", {1, config.features, -1}), feature("mel_length", {1}, ml::MLMultiArrayDataType::int32)});
}

// Takes all the weights before building anything, so the whole encoder is in memory by the time it
// is saved. `layerTaken` is called without a test and must hold a function. Cancelling is noticed
// between layers only, not while the module is built or saved.
Written writeEncoder(const NemoEncoderConfig& config, int features, NemoWeights& weights, const fs::path& into,
                     const std::function<void(double)>& layerTaken, const platform::CancellationToken& token) {
  std::vector<HostTensor> subsampling;
  if (auto taken = takeInto(weights, subsampling, subsamplingNames(config.subsamplingStages)); !taken) return taken;
  std::vector<HostTensor> subsamplingOut;
  if (auto taken = takeInto(weights, subsamplingOut, {"encoder.pre_encode.out.weight", "encoder.pre_encode.out.bias"});
      !taken) {
    return taken;
  }
  std::vector<std::vector<HostTensor>> layers;
  for (int i = 0; i < config.layers; ++i) {
    auto layer = layerWeights(weights, i, config.layerNorm);
    if (!layer) return fail(layer.error());
    layers.push_back(std::move(*layer));
    // Reports after the layer is taken, so with 4 layers the calls give 0.25, 0.5, 0.75 and 1. The
    // last one comes before the module is built and written, so 1 does not mean that the encoder
    // is done.
    layerTaken(double(i + 1) / config.layers);
    if (token.isCancelled()) return fail(NemoExportError{Kind::cancelled, "cancelled"});
  }
  ml::ScriptModuleWriter encoder("NemoEncoder");
  if (auto ok = built(encoder.tensorList("subsampling", std::move(subsampling))); !ok) return ok;
  if (auto ok = built(encoder.tensorList("subsampling_out", std::move(subsamplingOut))); !ok) return ok;
  // One inner list per layer, each laid out as kLayer; the program passes self.layers[i] to its
  // layer method as `w`.
  if (auto ok = built(encoder.tensorLists("layers", std::move(layers))); !ok) return ok;
  if (auto ok = built(encoder.define(encoderProgram(config))); !ok) return ok;
  return save(encoder, into,
              {feature("mel", {1, features, -1}), feature("mel_length", {1}, ml::MLMultiArrayDataType::int32)},
              {feature("encoder", {1, config.dModel, -1}),
               feature("encoder_length", {1}, ml::MLMultiArrayDataType::int32)});
}

Written writePredictionNetwork(const NemoPredictionConfig& config, std::int64_t vocabularySize, NemoWeights& weights,
                               const fs::path& into) {
  // One row more than the vocabulary, for the blank: 1024 tokens need 1025 rows, and the blank is
  // row 1024.
  auto embed = weights.take("decoder.prediction.embed.weight", {vocabularySize + 1, config.width});
  if (!embed) return fail(embed.error());
  std::vector<HostTensor> lstm;
  for (int l = 0; l < config.layers; ++l) {
    // torch.lstm takes its weights as one flat list, layer by layer, in exactly this order within
    // a layer. Layer 0 starts with "weight_ih_l0".
    for (const char* part : {"weight_ih_l", "weight_hh_l", "bias_ih_l", "bias_hh_l"}) {
      if (auto taken = takeInto(weights, lstm, {"decoder.prediction.dec_rnn.lstm." + std::string(part) + std::to_string(l)});
          !taken) {
        return taken;
      }
    }
  }
  ml::ScriptModuleWriter decoder("NemoPredictionNetwork");
  if (auto ok = built(decoder.buffer("embed", std::move(*embed))); !ok) return ok;
  if (auto ok = built(decoder.tensorList("lstm", std::move(lstm))); !ok) return ok;
  if (auto ok = built(decoder.define(predictionProgram(config))); !ok) return ok;
  // The LSTM's hidden size equals the embedding's width, so one shape serves both states, in and
  // out. The caller feeds h_out and c_out back as h_in and c_in for the next token.
  const std::vector<std::int64_t> state{config.layers, 1, config.width};
  return save(decoder, into,
              {feature("targets", {1, 1}, ml::MLMultiArrayDataType::int32),
               feature("target_length", {1}, ml::MLMultiArrayDataType::int32), feature("h_in", state),
               feature("c_in", state)},
              {feature("decoder", {1, config.width, 1}), feature("h_out", state), feature("c_out", state)});
}

// The joint's output layer holds two sets of scores side by side, first the tokens with the blank,
// then the durations. The program cuts them apart at `classes`, so the shape taken here and the
// value passed to jointProgram must come from the same count.
Written writeJoint(const NemoTdtConfig& config, std::int64_t vocabularySize, NemoWeights& weights, const fs::path& into) {
  const int dModel = config.encoder.dModel;
  const int width = config.prediction.width;
  const int hidden = config.joint.hidden;
  std::string outName;
  // The output layer's index in joint_net is not fixed, so the first of 0 to 7 that has a weight
  // is used.
  for (int index = 0; index < 8 && outName.empty(); ++index) {
    const std::string name = "joint.joint_net." + std::to_string(index) + ".weight";
    if (weights.has(name)) outName = "joint.joint_net." + std::to_string(index);
  }
  if (outName.empty()) {
    return fail(NemoExportError{Kind::weightsMismatch,
                                "the checkpoint has no joint output layer (joint.joint_net.*.weight)"});
  }
  const std::int64_t classes = vocabularySize + 1;
  // With 1024 tokens and 5 durations there are 1025 classes and 1030 outputs.
  const std::int64_t outputs = classes + std::int64_t(config.joint.durations.size());
  ml::ScriptModuleWriter joint("NemoJoint");
  // Each entry gives the attribute the program uses, then the checkpoint's name and the shape
  // expected. Weight matrices have their outputs first, which is why the program transposes them
  // before multiplying.
  const std::vector<std::pair<std::string, std::pair<std::string, std::vector<std::int64_t>>>> jointWeights{
      {"enc_w", {"joint.enc.weight", {hidden, dModel}}},
      {"enc_b", {"joint.enc.bias", {hidden}}},
      {"pred_w", {"joint.pred.weight", {hidden, width}}},
      {"pred_b", {"joint.pred.bias", {hidden}}},
      {"out_w", {outName + ".weight", {outputs, hidden}}},
      {"out_b", {outName + ".bias", {outputs}}}};
  for (const auto& [attribute, source] : jointWeights) {
    auto tensor = weights.take(source.first, source.second);
    if (!tensor) return fail(tensor.error());
    if (auto ok = built(joint.buffer(attribute, std::move(*tensor))); !ok) return ok;
  }
  if (auto ok = built(joint.define(jointProgram(dModel, config.prediction, config.joint, classes))); !ok) return ok;
  const std::vector<std::int64_t> one{1, 1, 1};
  // "duration" is the place of the best score among the durations, so it has to be looked up in
  // config.joint.durations to get a length.
  return save(joint, into, {feature("encoder_step", {1, dModel, 1}), feature("decoder_step", {1, width, 1})},
              {feature("token_id", one, ml::MLMultiArrayDataType::int32), feature("token_prob", one),
               feature("duration", one, ml::MLMultiArrayDataType::int32)},
              {{"blankId", std::to_string(vocabularySize)}});
}

}  // namespace vantrel
