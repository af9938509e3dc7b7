#!/usr/bin/python3
"""Turns pyannote.audio's speaker-diarization checkpoints into the offline diarizer's model folder
(vantrel/docs/models.md): the PyanNet segmentation, the WeSpeaker ResNet34 embedding with its Kaldi
filter bank, and the PLDA of pyannote's pipeline. Runs with the system's torch (Debian's python3-torch,
the libtorch the application loads) and numpy; pyannote.audio itself is not needed.

Usage: convert_pyannote.py SEGMENTATION_DIR EMBEDDING_DIR PLDA_DIR OUT_DIR
  SEGMENTATION_DIR, EMBEDDING_DIR: folders holding pyannote's pytorch_model.bin;
  PLDA_DIR: the folder holding xvec_transform.npz and plda.npz;
  OUT_DIR/speaker-diarization/ receives Segmentation.mlmodelc, FBank.mlmodelc, Embedding.mlmodelc,
  PldaRho.mlmodelc and plda-parameters.json.

Every weight is loaded by the checkpoint's own name; a checkpoint with a weight left over or missing, or
with a configuration other than the one built here, is refused with a message and exit status 1."""
import base64, importlib.abc, importlib.machinery, json, math, os, struct, sys, types
import numpy as np
import torch
import torch.nn as nn
import torch.nn.functional as F
from typing import Dict

WINDOW = 160000
SAMPLE_RATE = 16000


class Refused(Exception):
    pass


class _Opaque:
    """Stands for a class of pyannote's or lightning's that the checkpoint's metadata names."""
    def __init__(self, *args, **kwargs):
        pass

    def __setstate__(self, state):
        self.state = state


class _OpaqueModules(importlib.abc.MetaPathFinder, importlib.abc.Loader):
    """Makes the modules of the makers' libraries that the checkpoint's metadata names importable
    while it is read, every name in them standing for _Opaque: only its tensors are used."""
    roots = ("pyannote", "lightning", "pytorch_lightning", "lightning_fabric", "omegaconf")

    def find_spec(self, name, path=None, target=None):
        if name.split(".")[0] in self.roots:
            return importlib.machinery.ModuleSpec(name, self, is_package=True)
        return None

    def create_module(self, spec):
        module = types.ModuleType(spec.name)
        module.__path__ = []
        module.__getattr__ = lambda attribute: _Opaque
        return module

    def exec_module(self, module):
        pass


def load_checkpoint(folder, architecture):
    path = os.path.join(folder, "pytorch_model.bin")
    finder = _OpaqueModules()
    present = {name for name in sys.modules if name.split(".")[0] in finder.roots}
    sys.meta_path.insert(0, finder)
    try:
        checkpoint = torch.load(path, map_location="cpu")
    finally:
        sys.meta_path.remove(finder)
        for name in [n for n in sys.modules if n.split(".")[0] in finder.roots and n not in present]:
            del sys.modules[name]
    found = checkpoint.get("pyannote.audio", {}).get("architecture", {}).get("class")
    if found != architecture:
        raise Refused(f"{path}: a {found} checkpoint where {architecture} was expected")
    return checkpoint["state_dict"], checkpoint.get("hyper_parameters", {})


def load_exactly(module, state, path):
    expected = set(module.state_dict().keys())
    given = set(state.keys())
    if given != expected:
        left = sorted(given - expected)
        missing = sorted(expected - given)
        raise Refused(f"{path}: weights left over {left[:8]}, missing {missing[:8]}")
    module.load_state_dict(state, strict=True)


# --- segmentation: PyanNet (SincNet, LSTM, linear layers, powerset classifier) ---------------------

class ParamSincFB(nn.Module):
    def __init__(self, filters: int, kernel: int):
        super().__init__()
        self.low_hz_ = nn.Parameter(torch.zeros(filters // 2, 1))
        self.band_hz_ = nn.Parameter(torch.zeros(filters // 2, 1))
        self.register_buffer("window_", torch.zeros(kernel // 2))
        self.register_buffer("n_", torch.zeros(1, kernel // 2))

    def filters(self) -> torch.Tensor:
        low = 50.0 + torch.abs(self.low_hz_)
        high = torch.clamp(low + 50.0 + torch.abs(self.band_hz_), 50.0, 8000.0)
        band = (high - low)[:, 0]
        ft_low = torch.matmul(low, self.n_)
        ft_high = torch.matmul(high, self.n_)
        cos_left = ((torch.sin(ft_high) - torch.sin(ft_low)) / (self.n_ / 2)) * self.window_
        cos = torch.cat([cos_left, 2 * band.view(-1, 1), torch.flip(cos_left, dims=[1])], dim=1)
        sin_left = ((torch.cos(ft_low) - torch.cos(ft_high)) / (self.n_ / 2)) * self.window_
        sin = torch.cat([sin_left, torch.zeros_like(band.view(-1, 1)), -torch.flip(sin_left, dims=[1])], dim=1)
        cos = cos / (2 * band[:, None])
        sin = sin / (2 * band[:, None])
        half = cos.size(0)
        return torch.cat([cos.view(half, 1, -1), sin.view(half, 1, -1)], dim=0)


class SincEncoder(nn.Module):
    def __init__(self, stride: int):
        super().__init__()
        self.filterbank = ParamSincFB(80, 251)
        self.stride = stride

    def forward(self, x: torch.Tensor) -> torch.Tensor:
        return F.conv1d(x, self.filterbank.filters(), stride=self.stride)


class SincNet(nn.Module):
    def __init__(self, stride: int):
        super().__init__()
        self.wav_norm1d = nn.InstanceNorm1d(1, affine=True)
        self.conv1d = nn.ModuleList([SincEncoder(stride), nn.Conv1d(80, 60, 5), nn.Conv1d(60, 60, 5)])
        self.norm1d = nn.ModuleList([nn.InstanceNorm1d(80, affine=True), nn.InstanceNorm1d(60, affine=True),
                                     nn.InstanceNorm1d(60, affine=True)])

    def forward(self, x: torch.Tensor) -> torch.Tensor:
        x = self.wav_norm1d(x)
        c = 0
        for conv, norm in zip(self.conv1d, self.norm1d):
            x = conv(x)
            if c == 0:
                x = torch.abs(x)
            x = F.leaky_relu(norm(F.max_pool1d(x, 3, 3)))
            c += 1
        return x


class Segmentation(nn.Module):
    def __init__(self, hparams, classes: int):
        super().__init__()
        lstm, linear = hparams.get("lstm", {}), hparams.get("linear", {})
        if not lstm.get("monolithic", True) or not lstm.get("bidirectional", True):
            raise Refused("segmentation: only a monolithic bidirectional LSTM is converted")
        self.sincnet = SincNet(int(hparams.get("sincnet", {}).get("stride", 10)))
        hidden = int(lstm["hidden_size"])
        self.lstm = nn.LSTM(60, hidden, num_layers=int(lstm["num_layers"]), bidirectional=True, batch_first=True)
        sizes = [2 * hidden] + [int(linear["hidden_size"])] * int(linear["num_layers"])
        self.linear = nn.ModuleList([nn.Linear(a, b) for a, b in zip(sizes[:-1], sizes[1:])])
        self.classifier = nn.Linear(sizes[-1], classes)

    def forward(self, audio: torch.Tensor) -> Dict[str, torch.Tensor]:
        x, _ = self.lstm(self.sincnet(audio).transpose(1, 2))
        for layer in self.linear:
            x = F.leaky_relu(layer(x))
        return {"log_probs": F.log_softmax(self.classifier(x), dim=-1)}


# --- embedding: Kaldi filter bank, then the WeSpeaker ResNet34 with weighted statistics pooling ----

def kaldi_mel_banks(bins: int, padded: int, low: float, high: float) -> torch.Tensor:
    """Triangular mel filters over the FFT bins, as Kaldi (and torchaudio's compliance.kaldi) make them."""
    fft_bins = padded // 2
    width = SAMPLE_RATE / padded
    mel = lambda f: 1127.0 * math.log(1.0 + f / 700.0)
    mel_low, mel_high = mel(low), mel(high)
    delta = (mel_high - mel_low) / (bins + 1)
    b = torch.arange(bins).unsqueeze(1)
    left = mel_low + b * delta
    center = mel_low + (b + 1.0) * delta
    right = mel_low + (b + 2.0) * delta
    m = (1127.0 * (1.0 + (width * torch.arange(fft_bins)) / 700.0).log()).unsqueeze(0)
    up = (m - left) / (center - left)
    down = (right - m) / (right - center)
    return F.pad(torch.max(torch.zeros(1), torch.min(up, down)), (0, 1))


class FBank(nn.Module):
    def __init__(self, bins: int, frame_length_ms: float, frame_shift_ms: float):
        super().__init__()
        self.length = int(SAMPLE_RATE * frame_length_ms * 0.001)
        self.shift = int(SAMPLE_RATE * frame_shift_ms * 0.001)
        self.padded = 1 << (self.length - 1).bit_length()
        self.register_buffer("window", torch.hamming_window(self.length, periodic=False, alpha=0.54, beta=0.46))
        self.register_buffer("banks", kaldi_mel_banks(bins, self.padded, 20.0, SAMPLE_RATE / 2.0))

    def forward(self, audio: torch.Tensor) -> Dict[str, torch.Tensor]:
        x = audio.reshape(-1) * 32768.0
        frames = x.unfold(0, self.length, self.shift)
        frames = frames - frames.mean(dim=1, keepdim=True)
        previous = torch.cat([frames[:, :1], frames[:, :-1]], dim=1)
        frames = (frames - 0.97 * previous) * self.window
        frames = F.pad(frames, (0, self.padded - self.length))
        power = torch.fft.rfft(frames).abs().pow(2.0)
        energies = torch.matmul(power, self.banks.t())
        features = torch.max(energies, torch.tensor(1.1920928955078125e-07)).log()
        return {"fbank_features": (features - features.mean(dim=0, keepdim=True)).unsqueeze(0)}


class BasicBlock(nn.Module):
    def __init__(self, cin: int, cout: int, stride: int):
        super().__init__()
        self.conv1 = nn.Conv2d(cin, cout, 3, stride, 1, bias=False)
        self.bn1 = nn.BatchNorm2d(cout)
        self.conv2 = nn.Conv2d(cout, cout, 3, 1, 1, bias=False)
        self.bn2 = nn.BatchNorm2d(cout)
        self.shortcut = nn.Sequential()
        if stride != 1 or cin != cout:
            self.shortcut = nn.Sequential(nn.Conv2d(cin, cout, 1, stride, bias=False), nn.BatchNorm2d(cout))

    def forward(self, x: torch.Tensor) -> torch.Tensor:
        out = self.bn2(self.conv2(F.relu(self.bn1(self.conv1(x)))))
        return F.relu(out + self.shortcut(x))


class ResNet34(nn.Module):
    def __init__(self, bins: int):
        super().__init__()
        self.conv1 = nn.Conv2d(1, 32, 3, 1, 1, bias=False)
        self.bn1 = nn.BatchNorm2d(32)
        layers, cin = [], 32
        for cout, blocks, stride in ((32, 3, 1), (64, 4, 2), (128, 6, 2), (256, 3, 2)):
            layer = []
            for i in range(blocks):
                layer.append(BasicBlock(cin, cout, stride if i == 0 else 1))
                cin = cout
            layers.append(nn.Sequential(*layer))
        self.layer1, self.layer2, self.layer3, self.layer4 = layers
        self.seg_1 = nn.Linear(2 * (bins // 8) * 256, 256)


class Embedding(nn.Module):
    def __init__(self, bins: int):
        super().__init__()
        self.resnet = ResNet34(bins)

    def forward(self, fbank_features: torch.Tensor, weights: torch.Tensor) -> Dict[str, torch.Tensor]:
        r = self.resnet
        x = F.relu(r.bn1(r.conv1(fbank_features.permute(0, 2, 1).unsqueeze(1))))
        x = r.layer4(r.layer3(r.layer2(r.layer1(x))))
        x = x.reshape(x.size(0), x.size(1) * x.size(2), x.size(3))
        w = F.interpolate(weights.unsqueeze(1), size=x.size(2), mode="nearest")
        v1 = w.sum(dim=2) + 1e-8
        mean = torch.sum(x * w, dim=2) / v1
        dx2 = torch.square(x - mean.unsqueeze(2))
        v2 = torch.square(w).sum(dim=2)
        var = torch.sum(dx2 * w, dim=2) / (v1 - v2 / v1 + 1e-8)
        return {"embedding": r.seg_1(torch.cat([mean, torch.sqrt(var)], dim=1))}


# --- PLDA: pyannote's x-vector transform and PLDA projection, in single precision -----------------

class PldaRho(nn.Module):
    def __init__(self, mean1, mean2, lda, mu, tr):
        super().__init__()
        for name, value in (("mean1", mean1), ("mean2", mean2), ("lda", lda), ("mu", mu), ("tr", tr)):
            self.register_buffer(name, torch.from_numpy(np.ascontiguousarray(value)).float())

    def forward(self, embeddings: torch.Tensor) -> Dict[str, torch.Tensor]:
        x = embeddings - self.mean1
        x = math.sqrt(float(self.lda.size(0))) * x / torch.norm(x, dim=1, keepdim=True)
        x = torch.matmul(x, self.lda) - self.mean2
        x = math.sqrt(float(self.lda.size(1))) * x / torch.norm(x, dim=1, keepdim=True)
        return {"rho": torch.matmul(x - self.mu, self.tr.t())[:, : self.lda.size(1)]}


def plda_parts(folder):
    transform = np.load(os.path.join(folder, "xvec_transform.npz"))
    plda = np.load(os.path.join(folder, "plda.npz"))
    mean1, mean2, lda = transform["mean1"], transform["mean2"], transform["lda"]
    mu, tr, psi = plda["mu"], plda["tr"], plda["psi"]
    # The generalised eigenproblem B v = w W v with v' W v = 1, through W's Cholesky factor.
    W = np.linalg.inv(tr.T.dot(tr))
    B = np.linalg.inv((tr.T / psi).dot(tr))
    L = np.linalg.cholesky(W)
    Linv = np.linalg.inv(L)
    values, vectors = np.linalg.eigh(Linv.dot(B).dot(Linv.T))
    wccn = Linv.T.dot(vectors)
    return PldaRho(mean1, mean2, lda, mu, wccn.T[::-1]), values[::-1][: lda.shape[1]]


# --- the model folder ----------------------------------------------------------------------------

def feature(name, shape, sizes=None):
    entry = {"name": name, "type": "multiArray", "dataType": "float32", "shape": shape}
    if sizes:
        entry["shapeConstraint"] = {"type": "range", "sizeRangeForDimension": sizes}
    return entry


def write_model(out, name, module, inputs, outputs):
    folder = os.path.join(out, name + ".mlmodelc")
    os.makedirs(folder, exist_ok=True)
    torch.jit.script(module.eval()).save(os.path.join(folder, "model.pt"))
    description = {"formatVersion": 1, "defaultFunction": "main",
                   "functions": {"main": {"method": "forward", "inputs": inputs, "outputs": outputs, "states": []}},
                   "metadata": {"author": "", "version": "", "creatorDefined": {}}}
    with open(os.path.join(folder, "coremldata.bin"), "w") as f:
        json.dump(description, f)


def convert(segmentation_dir, embedding_dir, plda_dir, out):
    out = os.path.join(out, "speaker-diarization")
    os.makedirs(out, exist_ok=True)
    torch.set_grad_enabled(False)

    state, hparams = load_checkpoint(segmentation_dir, "PyanNet")
    classes = state["classifier.weight"].shape[0] if "classifier.weight" in state else 0
    if classes != 7:
        raise Refused(f"segmentation: {classes} classes where the powerset of 3 speakers (7) was expected")
    segmentation = Segmentation(hparams, classes)
    load_exactly(segmentation, state, segmentation_dir)
    frames = segmentation.eval()(torch.zeros(1, 1, WINDOW))["log_probs"].shape[1]
    write_model(out, "Segmentation", segmentation,
                [feature("audio", [-1, 1, WINDOW], [[1, 32], [1, 1], [WINDOW, WINDOW]])],
                [feature("log_probs", [-1, frames, classes])])

    state, hparams = load_checkpoint(embedding_dir, "WeSpeakerResNet34")
    settings = {"sample_rate": 16000, "num_channels": 1, "dither": 0.0, "window_type": "hamming", "use_energy": False,
                "round_to_power_of_two": True, "snip_edges": True, "fbank_centering_span": None}
    for key, value in settings.items():
        if hparams.get(key, value) != value:
            raise Refused(f"embedding: {key} = {hparams[key]!r}, only {value!r} is converted")
    bins = int(hparams.get("num_mel_bins", 80))
    fbank = FBank(bins, float(hparams.get("frame_length", 25)), float(hparams.get("frame_shift", 10)))
    features = fbank(torch.zeros(1, 1, WINDOW))["fbank_features"].shape[1]
    write_model(out, "FBank", fbank, [feature("audio", [1, 1, WINDOW])], [feature("fbank_features", [1, features, bins])])
    embedding = Embedding(bins)
    load_exactly(embedding, state, embedding_dir)
    write_model(out, "Embedding", embedding,
                [feature("fbank_features", [1, features, bins]), feature("weights", [1, frames])],
                [feature("embedding", [1, 256])])

    plda, psi = plda_parts(plda_dir)
    write_model(out, "PldaRho", plda, [feature("embeddings", [-1, 256], [[1, 32], [256, 256]])],
                [feature("rho", [-1, psi.shape[0]])])
    packed = struct.pack(f"<{psi.shape[0]}f", *[float(v) for v in psi])
    with open(os.path.join(out, "plda-parameters.json"), "w") as f:
        json.dump({"tensors": {"psi": {"data_base64": base64.b64encode(packed).decode()}}}, f)
    return out


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    try:
        print(convert(*sys.argv[1:5]))
    except (Refused, OSError, KeyError, RuntimeError) as error:
        print(f"convert_pyannote: {error}", file=sys.stderr)
        sys.exit(1)
