/*
 * Reads the YAML text of a checkpoint's configuration into a NemoTdtConfig and refuses settings
 * the recogniser does not support. Each section has its own function, which fills in defaults and
 * tests the outcome against lists of checks. The sections run in a fixed order, since the encoder
 * is compared with the preprocessor's feature count and the joint falls back on the prediction
 * width. YAML that cannot be parsed is reported as malformed, a failed check as unsupported.
 */
#include "vantrel/asr/nemo/nemo_config.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <utility>

namespace vantrel {
namespace {

using platform::fail;
using Kind = NemoExportError::Kind;
using Checks = std::vector<std::pair<bool, std::string>>;

// The setting `key` of a section; an undefined node when the section is no map or lacks it.
YAML::Node at(const YAML::Node& section, const char* key) {
  // Returning an undefined node instead of throwing lets calls nest: at(at(config, "joint"),
  // "jointnet") is simply undefined when "joint" is absent.
  if (!section || !section.IsMap()) return YAML::Node(YAML::NodeType::Undefined);
  return section[key];
}

std::string text(const YAML::Node& node, const std::string& fallback = {}) {
  try {
    return node && node.IsScalar() ? node.as<std::string>() : fallback;
  } catch (const YAML::Exception&) {
    return fallback;
  }
}

// Absent, non-scalar and unconvertible settings all give nullopt, so a caller's value_or covers
// the three alike. Where a setting is mandatory, the caller picks a default that its checks
// reject, such as 0 for d_model.
template <typename T>
std::optional<T> value(const YAML::Node& node) {
  try {
    if (node && node.IsScalar()) return node.as<T>();
  } catch (const YAML::Exception&) {
  }
  return std::nullopt;
}

// The first setting of `checks` that does not hold, as the refusal.
platform::Result<void, NemoExportError> holds(const Checks& checks) {
  // The conditions and messages are all evaluated before this loop runs, so an entry cannot shield
  // a later one. A test that needs a guard carries it inside its own condition or follows an
  // earlier list. The order decides only which message is reported.
  for (const auto& [ok, what] : checks) {
    if (!ok) return fail(NemoExportError{Kind::unsupported, "model_config.yaml: " + what});
  }
  return {};
}

platform::Result<NemoPreprocessorConfig, NemoExportError> preprocessorOf(const YAML::Node& pre) {
  const int rate = value<int>(at(pre, "sample_rate")).value_or(16000);
  if (auto ok = holds({{rate == 16000, "the recogniser takes 16 kHz audio, the preprocessor's sample_rate is " +
                                           std::to_string(rate)}});
      !ok) {
    return fail(ok.error());
  }
  NemoPreprocessorConfig config;
  // Seconds of any size a config may hold become a window of a few hundred samples, or a refusal.
  const double windowSeconds = value<double>(at(pre, "window_size")).value_or(0.02);
  const double strideSeconds = value<double>(at(pre, "window_stride")).value_or(0.01);
  // This list comes before the rounding below because lround and the conversion to int give no
  // dependable result for huge values. A NaN fails the comparisons and is refused as well.
  if (auto ok = holds({{windowSeconds > 0 && windowSeconds <= 1 && strideSeconds > 0 && strideSeconds <= 1,
                        "window_size and window_stride are not of a speech recogniser"}});
      !ok) {
    return fail(ok.error());
  }
  config.window = int(std::lround(windowSeconds * rate));
  config.hop = int(std::lround(strideSeconds * rate));
  // Without n_fft the window length is rounded up to a power of two: 0.025 s is 400 samples, whose
  // log2 is about 8.64, so the size is 1 << 9 = 512. The max keeps log2 away from 0 when a tiny
  // window rounds to no samples.
  config.nFft = value<int>(at(pre, "n_fft")).value_or(1 << int(std::ceil(std::log2(std::max(config.window, 1)))));
  config.features = value<int>(at(pre, "features")).value_or(64);
  // The hop is compared in samples after rounding, so floating-point error in 0.01 * 16000 does
  // not matter.
  if (auto ok = holds({{config.hop == 160, "the recogniser needs a 10 ms hop (window_stride 0.01)"},
                       {text(at(pre, "normalize"), "per_feature") == "per_feature", "only per_feature normalisation is supported"},
                       {text(at(pre, "window"), "hann") == "hann", "only a hann window is supported"},
                       {value<int>(at(pre, "frame_splicing")).value_or(1) == 1, "frame_splicing is not supported"},
                       {!value<bool>(at(pre, "exact_pad")).value_or(false), "exact_pad is not supported"},
                       {text(at(pre, "log_zero_guard_type"), "add") == "add", "only the 'add' log guard is supported"},
                       {value<bool>(at(pre, "log")).value_or(true), "features without a log are not supported"}});
      !ok) {
    return fail(ok.error());
  }
  config.preemphasis = value<double>(at(pre, "preemph")).value_or(0.97);
  config.magnitudePower = value<double>(at(pre, "mag_power")).value_or(2.0);
  config.logGuard = value<double>(at(pre, "log_zero_guard_value")).value_or(std::pow(2.0, -24));
  return config;
}

platform::Result<NemoEncoderConfig, NemoExportError> encoderOf(const YAML::Node& enc, int features) {
  NemoEncoderConfig config;
  config.dModel = value<int>(at(enc, "d_model")).value_or(0);
  config.layers = value<int>(at(enc, "n_layers")).value_or(0);
  config.heads = value<int>(at(enc, "n_heads")).value_or(0);
  const int factor = value<int>(at(enc, "subsampling_factor")).value_or(0);
  config.subsamplingChannels = value<int>(at(enc, "subsampling_conv_channels")).value_or(config.dModel);
  config.kernel = value<int>(at(enc, "conv_kernel_size")).value_or(31);
  const std::string convNorm = text(at(enc, "conv_norm_type"), "batch_norm");
  config.layerNorm = convNorm == "layer_norm";
  config.xscaling = value<bool>(at(enc, "xscaling")).value_or(true);
  const auto context = at(enc, "att_context_size");
  // A missing att_context_size counts as full context; otherwise both entries must be -1. An entry
  // that cannot be read becomes 0 and is refused.
  const bool fullContext = !context || (context.IsSequence() && context.size() == 2 &&
                                         value<int>(context[0]).value_or(0) == -1 && value<int>(context[1]).value_or(0) == -1);
  // Counts halvings: 8 goes to 4, 2 and 1 in three stages, and 1 << 3 gives 8 again. A factor of 6
  // stops at 3 after one stage, and since 1 << 1 is not 6 the check below refuses it.
  for (int f = factor; f > 1 && f % 2 == 0; f /= 2) ++config.subsamplingStages;
  const int stages = config.subsamplingStages;
  // Testing heads > 0 ahead of the remainder prevents a division by zero. The kernel test also
  // refuses negative odd sizes, whose remainder is -1.
  if (auto ok = holds(
          {{config.dModel > 0 && config.layers > 0 && config.heads > 0 && config.dModel % config.heads == 0,
            "encoder d_model, n_layers or n_heads"},
           {value<int>(at(enc, "feat_in")).value_or(features) == features, "encoder feat_in differs from the features"},
           {text(at(enc, "subsampling")) == "dw_striding", "only dw_striding subsampling is supported"},
           {stages >= 1 && (1 << stages) == factor, "the subsampling factor must be a power of two"},
           {!value<bool>(at(enc, "causal_downsampling")).value_or(false), "causal downsampling is not supported"},
           {text(at(enc, "self_attention_model"), "rel_pos") == "rel_pos", "only rel_pos attention is supported"},
           {value<bool>(at(enc, "untie_biases")).value_or(true), "tied position biases are not supported"},
           {fullContext, "only full attention context ([-1, -1]) is supported"},
           {convNorm == "batch_norm" || convNorm == "layer_norm", "conv_norm_type " + convNorm + " is not supported"},
           {config.kernel % 2 == 1, "the convolution kernel must be odd"},
           {value<int>(at(enc, "feat_out")).value_or(-1) <= 0, "an encoder output projection is not supported"}});
      !ok) {
    return fail(ok.error());
  }
  return config;
}

platform::Result<NemoPredictionConfig, NemoExportError> predictionOf(const YAML::Node& decoder) {
  const YAML::Node prednet = at(decoder, "prednet");
  // pred_hidden has to be given, as its default of 0 fails the check, while a missing layer count
  // means one layer.
  NemoPredictionConfig config{value<int>(at(prednet, "pred_hidden")).value_or(0),
                              value<int>(at(prednet, "pred_rnn_layers")).value_or(1)};
  if (auto ok = holds({{config.width > 0 && config.layers > 0, "decoder.prednet pred_hidden or pred_rnn_layers"},
                       {value<bool>(at(decoder, "blank_as_pad")).value_or(true),
                        "only blank_as_pad prediction networks are supported"}});
      !ok) {
    return fail(ok.error());
  }
  return config;
}

platform::Result<NemoJointConfig, NemoExportError> jointOf(const YAML::Node& config, int predictionWidth) {
  NemoJointConfig joint;
  // The first of the two nodes that is a sequence wins, even an empty one, and the other is then
  // ignored. An unreadable entry becomes -1, which cannot match the required list.
  for (const auto& node : {at(at(config, "model_defaults"), "tdt_durations"), at(at(config, "decoding"), "durations")}) {
    if (node && node.IsSequence()) {
      for (const auto& d : node) joint.durations.push_back(value<std::int64_t>(d).value_or(-1));
      break;
    }
  }
  const std::string activation = text(at(at(at(config, "joint"), "jointnet"), "activation"), "relu");
  static const std::map<std::string, std::string> kActivations{
      {"relu", "torch.relu"}, {"tanh", "torch.tanh"}, {"sigmoid", "torch.sigmoid"}};
  if (auto ok = holds({{joint.durations == std::vector<std::int64_t>{0, 1, 2, 3, 4},
                        "the recogniser decodes durations 0 to 4 (model_defaults.tdt_durations)"},
                       {kActivations.count(activation) != 0, "joint activation " + activation + " is not supported"}});
      !ok) {
    return fail(ok.error());
  }
  // The check above has already found the name, so at() cannot throw std::out_of_range, which the
  // YAML handler in read would not catch.
  joint.activation = kActivations.at(activation);
  joint.hidden = value<int>(at(at(at(config, "joint"), "jointnet"), "joint_hidden")).value_or(predictionWidth);
  return joint;
}

}  // namespace

platform::Result<NemoTdtConfig, NemoExportError> NemoTdtConfig::read(const std::string& yaml) {
  // A node of another type than a setting's (a scalar where a map belongs) throws on access.
  try {
    // Empty text loads as a null node, which leaves the sections undefined: the preprocessor
    // passes on its defaults and the encoder's first check then refuses the file.
    const YAML::Node root = YAML::Load(yaml);
    NemoTdtConfig config;
    auto preprocessor = preprocessorOf(at(root, "preprocessor"));
    if (!preprocessor) return fail(preprocessor.error());
    config.preprocessor = *preprocessor;
    auto encoder = encoderOf(at(root, "encoder"), config.preprocessor.features);
    if (!encoder) return fail(encoder.error());
    config.encoder = *encoder;
    auto prediction = predictionOf(at(root, "decoder"));
    if (!prediction) return fail(prediction.error());
    config.prediction = *prediction;
    auto joint = jointOf(root, config.prediction.width);
    if (!joint) return fail(joint.error());
    config.joint = *joint;
    config.vocabularyMember = text(at(at(root, "tokenizer"), "spe_tokenizer_vocab"));
    // "nemo:vocab.txt" becomes "vocab.txt", the name NemoCheckpoint looks up in the archive. rfind
    // from position 0 matches only at the start, and a bare "nemo:" leaves an empty name, refused
    // below.
    if (config.vocabularyMember.rfind("nemo:", 0) == 0) config.vocabularyMember.erase(0, 5);
    if (config.vocabularyMember.empty()) {
      return fail(NemoExportError{Kind::unsupported,
                                  "model_config.yaml names no tokenizer vocabulary (tokenizer.spe_tokenizer_vocab)"});
    }
    return config;
  } catch (const YAML::Exception& e) {
    return fail(NemoExportError{Kind::malformed, std::string("model_config.yaml cannot be read: ") + e.what()});
  }
}

}  // namespace vantrel
