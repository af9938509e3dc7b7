/*
 * Produces the TorchScript source of the four models by filling a config's values into fixed
 * templates. Each public function turns its config into a map of names and texts, and filled()
 * puts them in place of the template's "{name}" marks. Sizes are thus fixed in the text when a
 * model is exported, while the weights are reached through self. The attribute names and list
 * indices must match what tdt_model_writer.cpp attaches.
 */
#include "vantrel/asr/nemo/tdt_programs.h"

#include <cmath>
#include <cstdio>
#include <map>

namespace vantrel {
namespace {

// Seventeen significant digits bring back the same double when the text is read. A whole value
// gets ".0" so that the program sees a float, not an int: 2 becomes "2.0". Text such as "1e-05"
// already reads as a float and stays as it is.
std::string number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", value);
  std::string out = text;
  if (out.find_first_of(".en") == std::string::npos) out += ".0";
  return out;
}

// Replaces every "{name}" of `source` by its value.
std::string filled(std::string source, const std::map<std::string, std::string>& values) {
  for (const auto& [name, value] : values) {
    const std::string key = "{" + name + "}";
    // The search resumes after the inserted value, so a value that contained its own mark would
    // not loop forever. Braces that do not spell a known mark, such as those of the returned
    // dictionaries, are left alone.
    for (auto at = source.find(key); at != std::string::npos; at = source.find(key, at + value.size())) {
      source.replace(at, key.size(), value);
    }
  }
  return source;
}

// The signal is padded by hand on both sides before the STFT. With an nFft of 512, a hop of 160
// and 16000 samples, the STFT gives 101 frames but `length` is 100, so the last frame is masked.
// Mean and deviation are taken over the valid frames only. A single valid frame makes the
// deviation 0 / 0; the NaN is replaced by 0, and the added 1e-05 keeps the division finite.
constexpr const char* kPreprocessor = R"(
def forward(self, audio_signal: Tensor, audio_length: Tensor) -> Dict[str, Tensor]:
    x = audio_signal.float().reshape(1, -1)
    n = audio_length.long().reshape(1)
    # pre-emphasis, then only the valid samples
    x = torch.cat((x[:, :1], x[:, 1:] - {preemph} * x[:, :-1]), 1)
    x = x.masked_fill(torch.arange(x.size(1)).unsqueeze(0) >= n.unsqueeze(1), 0.0)
    x = torch.constant_pad_nd(x, [{pad}, {pad}], 0.0)
    spec = torch.stft(x, {n_fft}, hop_length={hop}, win_length={win}, window=self.window, normalized=False,
                      onesided=True, return_complex=True)
    magnitude = torch.sqrt(torch.view_as_real(spec).pow(2).sum(-1))
    power = magnitude.pow({mag_power})
    mel = torch.log(torch.matmul(self.fb, power) + {guard})
    length = torch.div(n + {pad} * 2 - {n_fft}, {hop}, rounding_mode='floor')
    valid = (torch.arange(mel.size(2)).unsqueeze(0) < length.unsqueeze(1)).unsqueeze(1)
    count = length.float().reshape(1, 1)
    mean = torch.where(valid, mel, torch.zeros_like(mel)).sum(2) / count
    centred = torch.where(valid, mel - mean.unsqueeze(2), torch.zeros_like(mel))
    std = torch.sqrt(centred.pow(2).sum(2) / (count - 1.0))
    std = torch.where(torch.isnan(std), torch.zeros_like(std), std) + 1e-05
    mel = ((mel - mean.unsqueeze(2)) / std.unsqueeze(2)).masked_fill(~valid, 0.0)
    return {"mel": mel, "mel_length": length.int()}
)";

// Indices into `w` follow kLayer, and those into self.subsampling follow subsamplingNames, so
// either order can change only together with this text. `shorter` gives the length after a
// convolution of kernel 3, stride 2 and padding 1: 100 frames become 50, and 101 become 51. The
// positions run from t - 1 down to 1 - t, 5 rows for 3 frames; rel_shift lines them up with the
// frame pairs, and attention keeps the first t columns. Masked scores are zeroed again after the
// softmax, so padding adds nothing.
constexpr const char* kEncoder = R"(
def masked(self, x: Tensor, length: Tensor) -> Tensor:
    keep = (torch.arange(x.size(2)).unsqueeze(0) < length.unsqueeze(1)).float()
    return x * keep.unsqueeze(1).unsqueeze(3)

def shorter(self, length: Tensor) -> Tensor:
    return torch.div(length + 2 - 3, 2, rounding_mode='floor') + 1

def feed_forward(self, x: Tensor, w1: Tensor, b1: Tensor, w2: Tensor, b2: Tensor) -> Tensor:
    y = torch.matmul(x, w1.t()) + b1
    y = y * torch.sigmoid(y)
    return torch.matmul(y, w2.t()) + b2

def rel_shift(self, x: Tensor) -> Tensor:
    b = x.size(0)
    h = x.size(1)
    q = x.size(2)
    p = x.size(3)
    x = torch.constant_pad_nd(x, [1, 0], 0.0)
    x = x.reshape(b, h, -1, q)
    return x[:, :, 1:].reshape(b, h, q, p)

def attention(self, x: Tensor, pos: Tensor, att: Tensor, w: List[Tensor]) -> Tensor:
    b = x.size(0)
    t = x.size(1)
    q = (torch.matmul(x, w[8].t()) + w[9]).reshape(b, t, {heads}, {dk})
    k = (torch.matmul(x, w[10].t()) + w[11]).reshape(b, t, {heads}, {dk}).transpose(1, 2)
    v = (torch.matmul(x, w[12].t()) + w[13]).reshape(b, t, {heads}, {dk}).transpose(1, 2)
    p = torch.matmul(pos, w[16].t()).reshape(1, -1, {heads}, {dk}).transpose(1, 2)
    q_u = (q + w[17]).transpose(1, 2)
    q_v = (q + w[18]).transpose(1, 2)
    bd = self.rel_shift(torch.matmul(q_v, p.transpose(-2, -1)))
    ac = torch.matmul(q_u, k.transpose(-2, -1))
    scores = (ac + bd[:, :, :, :ac.size(-1)]) / {sqrt_dk}
    m = att.unsqueeze(1)
    scores = scores.masked_fill(m, -10000.0)
    attn = torch.softmax(scores, -1).masked_fill(m, 0.0)
    out = torch.matmul(attn, v).transpose(1, 2).reshape(b, t, {heads} * {dk})
    return torch.matmul(out, w[14].t()) + w[15]

def convolution(self, x: Tensor, pad: Tensor, w: List[Tensor]) -> Tensor:
    y = torch.conv1d(x.transpose(1, 2), w[21], w[22])
    halves = y.chunk(2, 1)
    y = halves[0] * torch.sigmoid(halves[1])
    y = y.masked_fill(pad.unsqueeze(1), 0.0)
    y = torch.conv1d(y, w[23], w[24], [1], [{conv_pad}], [1], {d_model})
    y = {conv_norm}
    y = y * torch.sigmoid(y)
    y = torch.conv1d(y, w[29], w[30])
    return y.transpose(1, 2)

def layer(self, x: Tensor, pos: Tensor, pad: Tensor, att: Tensor, w: List[Tensor]) -> Tensor:
    r = x + 0.5 * self.feed_forward(torch.layer_norm(x, [{d_model}], w[0], w[1], 1e-05), w[2], w[3], w[4], w[5])
    r = r + self.attention(torch.layer_norm(r, [{d_model}], w[6], w[7], 1e-05), pos, att, w)
    r = r + self.convolution(torch.layer_norm(r, [{d_model}], w[19], w[20], 1e-05), pad, w)
    r = r + 0.5 * self.feed_forward(torch.layer_norm(r, [{d_model}], w[31], w[32], 1e-05), w[33], w[34], w[35], w[36])
    return torch.layer_norm(r, [{d_model}], w[37], w[38], 1e-05)

def forward(self, mel: Tensor, mel_length: Tensor) -> Dict[str, Tensor]:
    x = mel.float().transpose(1, 2).unsqueeze(1)
    length = mel_length.long().reshape(1)
    # the masked convolutions of the subsampling
    x = self.masked(x, length)
    x = torch.conv2d(x, self.subsampling[0], self.subsampling[1], [2, 2], [1, 1])
    length = self.shorter(length)
    x = self.masked(torch.relu(self.masked(x, length)), length)
    for stage in range(1, {stages}):
        x = torch.conv2d(x, self.subsampling[4 * stage - 2], self.subsampling[4 * stage - 1], [2, 2], [1, 1], [1, 1], {channels})
        length = self.shorter(length)
        x = self.masked(x, length)
        x = torch.conv2d(x, self.subsampling[4 * stage], self.subsampling[4 * stage + 1])
        x = self.masked(torch.relu(self.masked(x, length)), length)
    t = x.size(2)
    x = x.transpose(1, 2).reshape(1, t, -1)
    x = torch.matmul(x, self.subsampling_out[0].t()) + self.subsampling_out[1]
    x = x * {xscale}
    positions = torch.arange(t - 1, -t, -1).float().unsqueeze(1)
    div = torch.exp(torch.arange(0, {d_model}, 2).float() * {log_scale})
    pe = torch.zeros(2 * t - 1, {d_model})
    pe[:, 0::2] = torch.sin(positions * div)
    pe[:, 1::2] = torch.cos(positions * div)
    pos = pe.unsqueeze(0)
    valid = torch.arange(t).unsqueeze(0) < length.unsqueeze(1)
    pad = ~valid
    att = ~(valid.unsqueeze(1) & valid.unsqueeze(2))
    for i in range({layers}):
        x = self.layer(x, pos, pad, att, self.layers[i])
    return {"encoder": x.transpose(1, 2), "encoder_length": length.int()}
)";

// Runs one token per call and keeps no state of its own. The input is turned to put the sequence
// first, as the last False (batch_first) requires; the first True says that the weight list has
// biases.
constexpr const char* kDecoder = R"(
def forward(self, targets: Tensor, target_length: Tensor, h_in: Tensor, c_in: Tensor) -> Dict[str, Tensor]:
    x = torch.embedding(self.embed, targets.long().reshape(1, 1))
    out, h, c = torch.lstm(x.transpose(0, 1), [h_in, c_in], self.lstm, True, {layers}, 0.0, False, False, False)
    return {"decoder": out.reshape(1, {width}, 1), "h_out": h, "c_out": c}
)";

// The softmax covers only the token scores, so the duration scores do not lower the token's
// probability. The blank is one of those tokens and can be the result. Token and duration are
// chosen independently, each by its own argmax.
constexpr const char* kJoint = R"(
def forward(self, encoder_step: Tensor, decoder_step: Tensor) -> Dict[str, Tensor]:
    f = torch.matmul(encoder_step.reshape(1, {hidden}), self.enc_w.t()) + self.enc_b
    g = torch.matmul(decoder_step.reshape(1, {width}), self.pred_w.t()) + self.pred_b
    z = torch.matmul({activation}(f + g), self.out_w.t()) + self.out_b
    logits = z[:, :{classes}]
    token = torch.argmax(logits, 1)
    probability = torch.softmax(logits, 1).gather(1, token.unsqueeze(1))
    duration = torch.argmax(z[:, {classes}:], 1)
    return {"token_id": token.reshape(1, 1, 1).int(), "token_prob": probability.reshape(1, 1, 1),
            "duration": duration.reshape(1, 1, 1).int()}
)";

}  // namespace

std::string preprocessorProgram(const NemoPreprocessorConfig& config) {
  // Half of nFft goes on each side, so in the program's length the padding and nFft cancel out for
  // an even nFft, which leaves n / hop rounded down. Sizes go in through std::to_string because
  // the program needs ints there, and the other values through number().
  return filled(kPreprocessor, {{"preemph", number(config.preemphasis)},
                                {"pad", std::to_string(config.nFft / 2)},
                                {"n_fft", std::to_string(config.nFft)},
                                {"hop", std::to_string(config.hop)},
                                {"win", std::to_string(config.window)},
                                {"mag_power", number(config.magnitudePower)},
                                {"guard", number(config.logGuard)}});
}

std::string encoderProgram(const NemoEncoderConfig& config) {
  const int dModel = config.dModel;
  // Both forms read the scale and bias at 25 and 26. Batch norm also reads the running mean and
  // variance at 27 and 28, and its first False selects them over the batch's own. Layer norm works
  // on the last dimension, hence the transposes around it.
  const std::string norm =
      config.layerNorm
          ? "torch.layer_norm(y.transpose(1, 2), [" + std::to_string(dModel) + "], w[25], w[26], 1e-05).transpose(1, 2)"
          : "torch.batch_norm(y, w[25], w[26], w[27], w[28], False, 0.1, 1e-05, False)";
  // The width of one head: 1024 over 8 heads gives 128. `heads` must not be 0 and must divide
  // dModel evenly, because attention reshapes dModel values into heads * dk.
  const int dk = dModel / config.heads;
  // The padding (kernel - 1) / 2 keeps the number of frames for an odd kernel: 9 gives 4. An even
  // kernel would lose a frame, and the residual sum in `layer` would no longer fit. Without
  // xscaling the factor is 1.0, so the template needs no second form.
  return filled(kEncoder, {{"heads", std::to_string(config.heads)},
                           {"dk", std::to_string(dk)},
                           {"sqrt_dk", number(std::sqrt(double(dk)))},
                           {"conv_pad", std::to_string((config.kernel - 1) / 2)},
                           {"d_model", std::to_string(dModel)},
                           {"conv_norm", norm},
                           {"stages", std::to_string(config.subsamplingStages)},
                           {"channels", std::to_string(config.subsamplingChannels)},
                           {"xscale", number(config.xscaling ? std::sqrt(double(dModel)) : 1.0)},
                           {"log_scale", number(-(std::log(10000.0) / dModel))},
                           {"layers", std::to_string(config.layers)}});
}

std::string predictionProgram(const NemoPredictionConfig& config) {
  return filled(kDecoder, {{"layers", std::to_string(config.layers)}, {"width", std::to_string(config.width)}});
}

std::string jointProgram(int encoderWidth, const NemoPredictionConfig& prediction, const NemoJointConfig& joint,
                         std::int64_t classes) {
  // "hidden" is the encoder's width here, as the template uses it only to reshape encoder_step;
  // the joint's own hidden size comes with the weights. The activation is pasted in front of "(f +
  // g)", so it must be the name of a function that TorchScript can call.
  return filled(kJoint, {{"hidden", std::to_string(encoderWidth)},
                         {"width", std::to_string(prediction.width)},
                         {"activation", joint.activation},
                         {"classes", std::to_string(classes)}});
}

}  // namespace vantrel
