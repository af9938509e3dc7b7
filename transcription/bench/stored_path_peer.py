#!/usr/bin/env python3
"""The peers of the stored-path benchmark (stored_path_bench.cpp), run on the same two tracks:
faster-whisper int8 (PyPI's faster-whisper with ctranslate2, its model converted from the hub's
files by its own ct2-transformers-converter) with its VAD filter on and off, and, for the texts,
the model's own implementation (transformers' long-form generation with timestamps).

Usage:
  stored_path_peer.py faster-whisper SPEECH CT2_MODEL_DIR OUT.json [--threads N] [--seconds S] [--vad on|off|both]
  stored_path_peer.py reference SPEECH openai/whisper-small OUT.json [--threads N] [--seconds S]

SPEECH is a folder of japanese_meeting_speech.py with mic16.f32 and spk16.f32 beside its tracks
(16 kHz mono float32, as `sox -t f32 -r 48000 -c 1 mic.f32 -t f32 -r 16000 mic16.f32` makes them),
which the benchmark reads too. Both decode greedily (beam 1) and without the previous text as a
prompt, as the recorder does; faster-whisper keeps its other defaults (its temperature fallback
with the makers' thresholds). Writes per track the text, the segments and the wall and process
CPU seconds, and the whole process's peak resident memory (`peakResidentMB`: the Python runtime,
the model and every run so far), which the app's stored pass is held to; `--vad on` runs only the
VAD-filtered decode, so that the peak is that run's alone. Run in a test-only virtual environment (never in CI), pinned with taskset to the
cores the benchmark runs on.
"""
import argparse
import json
import pathlib
import resource
import time

import numpy as np

TRACKS = ("spk", "mic")


def tracks(folder, seconds):
    audio = {}
    for name in TRACKS:
        samples = np.fromfile(pathlib.Path(folder) / f"{name}16.f32", dtype="<f4")
        audio[name] = samples[: int(seconds * 16000)] if seconds else samples
    return audio


def faster_whisper_runs(audio, model_dir, threads, vads):
    from faster_whisper import WhisperModel
    import ctranslate2
    model = WhisperModel(model_dir, device="cpu", compute_type="int8", cpu_threads=threads, num_workers=1)
    runs = {}
    for vad in vads:
        run = {"tracks": {}}
        wall0, cpu0 = time.perf_counter(), time.process_time()
        for name, samples in audio.items():
            segments, _ = model.transcribe(samples, language="ja", task="transcribe", beam_size=1,
                                           condition_on_previous_text=False, vad_filter=vad)
            kept = [{"start": s.start, "end": s.end, "text": s.text, "temperature": s.temperature,
                     "compressionRatio": s.compression_ratio} for s in segments]
            run["tracks"][name] = {"text": "".join(s["text"] for s in kept), "segments": kept}
        run["wallSeconds"] = time.perf_counter() - wall0
        run["cpuSeconds"] = time.process_time() - cpu0
        run["fallbacks"] = sum(1 for t in run["tracks"].values() for s in t["segments"] if s["temperature"] > 0)
        runs["vad" if vad else "novad"] = run
    return {"peer": "faster-whisper", "ctranslate2": ctranslate2.__version__, "computeType": "int8",
            "threads": threads, "runs": runs}


def reference_runs(audio, model_name, threads):
    import torch
    import transformers
    from transformers import WhisperForConditionalGeneration, WhisperProcessor
    torch.set_num_threads(threads)
    processor = WhisperProcessor.from_pretrained(model_name)
    model = WhisperForConditionalGeneration.from_pretrained(model_name, dtype=torch.float32).eval()
    out = {"peer": "transformers", "model": model_name, "transformers": transformers.__version__, "tracks": {}}
    for name, samples in audio.items():
        inputs = processor.feature_extractor(samples, sampling_rate=16000, return_tensors="pt", truncation=False,
                                             padding="longest", return_attention_mask=True)
        with torch.no_grad():
            generated = model.generate(
                inputs.input_features, attention_mask=inputs.attention_mask, language="ja", task="transcribe",
                return_timestamps=True, return_segments=True, return_dict_in_generate=True,
                condition_on_prev_tokens=False, do_sample=False, num_beams=1)
        segments = [{"start": float(s["start"]), "end": float(s["end"]),
                     "text": processor.tokenizer.decode(s["tokens"], skip_special_tokens=True)}
                    for s in generated["segments"][0]]
        out["tracks"][name] = {"text": "".join(s["text"] for s in segments), "segments": segments}
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("peer", choices=("faster-whisper", "reference"))
    parser.add_argument("speech")
    parser.add_argument("model")
    parser.add_argument("out")
    parser.add_argument("--threads", type=int, default=2)
    parser.add_argument("--seconds", type=float, default=0)
    parser.add_argument("--vad", choices=("on", "off", "both"), default="both")
    args = parser.parse_args()
    audio = tracks(args.speech, args.seconds)
    if args.peer == "faster-whisper":
        vads = {"on": (True,), "off": (False,), "both": (True, False)}[args.vad]
        record = faster_whisper_runs(audio, args.model, args.threads, vads)
    else:
        record = reference_runs(audio, args.model, args.threads)
    record["seconds"] = min(len(samples) for samples in audio.values()) / 16000
    record["peakResidentMB"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    pathlib.Path(args.out).write_text(json.dumps(record, ensure_ascii=False, indent=1) + "\n", encoding="utf-8")


if __name__ == "__main__":
    main()
