#!/usr/bin/env python3
"""Small random-weight models of pyannote.audio's own classes in its own checkpoint formats, and what
pyannote.audio's speaker-diarization pipeline makes of a two-voice clip with them, with no hub access.

Usage (in a virtual environment with pyannote.audio 4.2.0, torch 2.11.0 and torchaudio 2.11.0 from PyPI):
    make_reference.py CLIP.flac CHANGE_AT_SECONDS OUT_DIR
    make_reference.py MEETING.flac TURNS.txt OUT_DIR
TURNS.txt, as meeting_speech.py writes it, holds a line "track start end" per sentence; the first track
named is the first speaker.

Writes OUT_DIR/segmentation/pytorch_model.bin (PyanNet: SincNet, a 4-layer bidirectional LSTM of 32,
two linear layers of 32, 7 powerset classes), OUT_DIR/embedding/pytorch_model.bin (WeSpeakerResNet34),
OUT_DIR/plda/{xvec_transform,plda}.npz, and the pipeline's outputs: reference.json (windows, binarized
segmentation, clusters, speech turns), reference_logprobs.f32 (the segmentation model's log-probabilities
of the first, middle and last windows) and reference_embeddings.f32 (the embedding of every active local
speaker, in window then speaker order), little-endian float32.

Random weights give one powerset class everywhere, so the LSTM weights are scaled and the
linear layers and the classifier are fitted (over the clip's 10 s windows every 0.5 s) to pseudo-labels: non-speech
by frame energy, the first speaker before CHANGE_AT (or in the first track's turns), the second after (or in the other's). To keep the files small the
segmentation's LSTM and convolution weights are rounded to multiples of 1/64, and the embedding's convolution and
linear weights are sparse and periodic (every 53rd value non-zero, one in three of them negative, their size
keeping the activations' variance), its batch norms hold the clip's statistics; its last layer's bias centres
the clip's embeddings, which random weights point all one way."""
import json, os, sys

os.environ.setdefault("PYANNOTE_METRICS_ENABLED", "false")
os.environ["HF_HUB_OFFLINE"] = "1"

import lightning
import numpy as np
import soundfile as sf
import torch

clip, change, out = sys.argv[1], sys.argv[2], sys.argv[3]
torch.set_num_threads(4)
torch.manual_seed(0)

from pyannote.audio import Model, __version__ as pyannote_version
from pyannote.audio.core.plda import PLDA
from pyannote.audio.core.task import Problem, Resolution, Specifications
from pyannote.audio.models.embedding import WeSpeakerResNet34
from pyannote.audio.models.segmentation import PyanNet
from pyannote.audio.pipelines import SpeakerDiarization
from pyannote.audio.utils.powerset import Powerset

STEP = 0.1                      # the pipeline's default: a 1 s step between 10 s windows
THRESHOLD = 0.6                 # the pipeline's default clustering threshold (a distance)


def save(model, path):
    ckpt = {"state_dict": model.state_dict(), "hyper_parameters": dict(model.hparams)}
    model.on_save_checkpoint(ckpt)
    ckpt["pytorch-lightning_version"] = lightning.__version__
    torch.save(ckpt, path)


seg = PyanNet(sincnet={"stride": 10},
              lstm={"hidden_size": 32, "num_layers": 4, "bidirectional": True, "monolithic": True, "dropout": 0.5},
              linear={"hidden_size": 32, "num_layers": 2}, sample_rate=16000, num_channels=1)
seg.specifications = Specifications(problem=Problem.MONO_LABEL_CLASSIFICATION, resolution=Resolution.FRAME,
                                    duration=10.0, warm_up=(0.0, 0.0),
                                    classes=["speaker#1", "speaker#2", "speaker#3"],
                                    powerset_max_classes=2, permutation_invariant=True)
seg.setup()
emb = WeSpeakerResNet34(sample_rate=16000, num_channels=1, num_mel_bins=80, frame_length=25, frame_shift=10,
                        dither=0.0, window_type="hamming", use_energy=False)
emb.specifications = Specifications(problem=Problem.REPRESENTATION, resolution=Resolution.CHUNK, duration=5.0)
g = torch.Generator().manual_seed(1)

with torch.no_grad():
    for name, t in seg.state_dict(keep_vars=True).items():
        if name.startswith("lstm.weight_ih"):
            t.mul_(4.0)
        elif name.startswith("lstm.weight_hh"):
            t.mul_(2.0)
        if name.startswith("lstm.") or name.startswith("sincnet.conv1d.1") or name.startswith("sincnet.conv1d.2"):
            t.copy_(torch.round(t * 64.0) / 64.0)
    for name, t in emb.state_dict(keep_vars=True).items():
        if t.dim() >= 2:
            fan_in = t[0].numel()
            offset = int(torch.randint(53, (1,), generator=g))
            flat = torch.arange(t.numel())
            keep = (flat % 53 == offset).reshape(t.shape)
            sign = torch.where((flat // 53) % 3 == 0, -1.0, 1.0).reshape(t.shape)
            t.copy_(keep * sign * (2.0 / (fan_in / 53)) ** 0.5)

audio, rate = sf.read(clip, dtype="float32")
assert rate == 16000 and audio.ndim == 1
x = torch.from_numpy(audio)[None, None]
seconds = len(audio) / 16000

if os.path.isfile(change):
    turns = [line.split() for line in open(change) if line.strip()]
    first = turns[0][0]
    spans = [(float(a), float(b), 1 if track == first else 2) for track, a, b in turns]
    def speaker_at(t):
        out = np.full(t.shape, 1)
        for a, b, k in spans:
            out[(t >= a) & (t < b)] = k
        return out
else:
    speaker_at = lambda t: np.where(t < float(change), 1, 2)

# fit the linear layers and the classifier to the pseudo-labels
seg.eval()
feats, labels = [], []
hook = seg.linear[0].register_forward_hook(lambda m, i, o: feats.append(i[0][0].detach()))
rf = seg.receptive_field
frame_rms = lambda c: np.sqrt(np.mean(audio[max(0, int((c - .025) * 16000)): int((c + .025) * 16000)] ** 2) + 1e-12)
rms_max = max(frame_rms(c) for c in np.arange(0.025, seconds, 0.01))
for start in np.arange(0.0, seconds - 10 + 1e-9, 0.5):
    with torch.no_grad():
        seg(x[..., int(start * 16000): int(start * 16000) + 160000])
    t = start + np.array([rf[i].middle for i in range(feats[-1].shape[0])])
    labels.append(np.where(np.array([frame_rms(c) for c in t]) > 0.05 * rms_max, speaker_at(t), 0))
hook.remove()
H = torch.cat(feats); y = torch.from_numpy(np.concatenate(labels))
head = torch.nn.ModuleList([seg.linear[0], seg.linear[1], seg.classifier])
opt = torch.optim.Adam(head.parameters(), 0.01)
for _ in range(600):
    opt.zero_grad()
    z = torch.nn.functional.leaky_relu(head[1](torch.nn.functional.leaky_relu(head[0](H))))
    loss = torch.nn.functional.cross_entropy(head[2](z), y)
    loss.backward(); opt.step()
print("fit accuracy", float((head[2](z).argmax(1) == y).float().mean()), "loss", float(loss), flush=True)

# batch norms hold the clip's own statistics, as training would leave them
emb.train()
for m in emb.modules():
    if isinstance(m, torch.nn.BatchNorm2d):
        m.reset_running_stats(); m.momentum = None
with torch.no_grad():
    for s0 in np.arange(0.0, seconds - 2.0, 0.5):
        emb(x[..., int(s0 * 16000): int(s0 * 16000) + 32000])

# centre the embeddings of the clip
emb.eval()
stats = []
hook = emb.resnet.seg_1.register_forward_hook(lambda m, i, o: stats.append(i[0].detach()))
with torch.no_grad():
    for s0 in np.arange(0.0, seconds - 2.0, 0.5):
        emb(x[..., int(s0 * 16000): int(s0 * 16000) + 32000])
hook.remove()
with torch.no_grad():
    emb.resnet.seg_1.bias.copy_(-emb.resnet.seg_1.weight @ torch.cat(stats).mean(0))

dirs = {d: os.path.join(out, d) for d in ("segmentation", "embedding", "plda")}
for d in dirs.values():
    os.makedirs(d, exist_ok=True)
save(seg, os.path.join(dirs["segmentation"], "pytorch_model.bin"))
save(emb, os.path.join(dirs["embedding"], "pytorch_model.bin"))

# PLDA in pyannote's npz format; the orthonormal matrices are signed Hadamard matrices
rng = np.random.default_rng(0)
def hadamard(n):
    h = np.ones((1, 1))
    while h.shape[0] < n:
        h = np.block([[h, h], [h, -h]])
    return h / np.sqrt(n)
lda = (hadamard(256) * rng.choice([-1.0, 1.0], 256)[None, :])[:, :128]
tr = hadamard(128) * rng.choice([-1.0, 1.0], 128)[:, None]
np.savez(os.path.join(dirs["plda"], "xvec_transform.npz"), mean1=rng.normal(0, 0.1, 256), mean2=rng.normal(0, 0.1, 128), lda=lda)
np.savez(os.path.join(dirs["plda"], "plda.npz"), mu=rng.normal(0, 0.1, 128), tr=tr, psi=np.sort(rng.uniform(0.1, 10.0, 128))[::-1].copy())

# the pipeline over the models as pyannote loads them from a local folder
seg2 = Model.from_pretrained(dirs["segmentation"]).eval()
emb2 = Model.from_pretrained(dirs["embedding"]).eval()
plda = PLDA.from_pretrained(dirs["plda"])
pipe = SpeakerDiarization(segmentation=seg2, embedding=emb2, plda=plda, clustering="VBxClustering",
                          segmentation_step=STEP, embedding_exclude_overlap=True,
                          embedding_batch_size=1, segmentation_batch_size=8)
params = pipe.default_parameters()
params["clustering"]["threshold"] = THRESHOLD
pipe.instantiate(params)
steps = {}
clustering = pipe.clustering.__call__
def clustered(**kwargs):
    result = clustering(**kwargs)
    steps["hard_clusters"] = result[0].copy()
    return result
pipe.clustering.__call__ = clustered
type(pipe.clustering).__call__ = lambda self, **kw: clustered(**kw)
hook = lambda name, artefact, file=None, **kw: steps.__setitem__(name, artefact) if artefact is not None else None
res = pipe({"waveform": torch.from_numpy(audio)[None], "sample_rate": 16000, "uri": "clip"}, hook=hook)

segmentation = steps["segmentation"]            # (chunks, frames, 3) binarized, as the pipeline keeps it
window = segmentation.sliding_window
chunks, frames, speakers = segmentation.data.shape
starts = [window[c].start for c in range(chunks)]
with torch.no_grad():
    padded = torch.nn.functional.pad(x, (0, int(round(max(starts) * 16000)) + 160000 - x.shape[-1]))
    logprobs = [seg2(padded[..., int(round(s * 16000)): int(round(s * 16000)) + 160000])[0].numpy() for s in starts]
powerset = Powerset(3, 2)
classes = [np.argmax(lp, axis=1).tolist() for lp in logprobs]
assert all(np.array_equal(powerset.to_multilabel(torch.from_numpy(lp)[None])[0].numpy(), segmentation.data[c])
           for c, lp in enumerate(logprobs))
kept = [0, chunks // 2, chunks - 1]
np.concatenate([logprobs[c] for c in kept]).astype("<f4").tofile(os.path.join(out, "reference_logprobs.f32"))
embeddings = steps["embeddings"]
active = [(c, s) for c in range(chunks) for s in range(speakers) if segmentation.data[c, :, s].sum() > 0]
np.stack([embeddings[c, s] for c, s in active]).astype("<f4").tofile(os.path.join(out, "reference_embeddings.f32"))

turns = lambda a: [[round(t.start, 4), round(t.end, 4), str(l)] for t, _, l in a.itertracks(yield_label=True)]
rfield = seg2.receptive_field
json.dump({
    "pyannote.audio": pyannote_version, "torch": torch.__version__, "clip": os.path.basename(clip), "samples": len(audio),
    "parameters": params, "segmentation_step": STEP, "embedding_exclude_overlap": True,
    "window_starts": starts, "frames": frames, "frame_step": rfield.step, "frame_duration": rfield.duration,
    "frame_start": rfield.start, "logprob_windows": kept, "classes": classes,
    "active": active, "hard_clusters": steps["hard_clusters"].tolist(),
    "diarization": turns(res.speaker_diarization), "exclusive_diarization": turns(res.exclusive_speaker_diarization),
}, open(os.path.join(out, "reference.json"), "w"), indent=1)
print(json.dumps({"chunks": chunks, "active": len(active), "exclusive": turns(res.exclusive_speaker_diarization)}, indent=1))
