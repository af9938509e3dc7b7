#!/usr/bin/env python3
"""Records what the model's own implementation (transformers' Whisper, as the model card uses it)
gives on the test clips, so that the package's engine can be held to it.

Usage: make_reference.py CLIPS_DIR OUT_DIR [--model openai/whisper-tiny --revision REV] [--threads N]

Writes OUT_DIR/reference.json (per clip: the greedy tokens with timestamps off and on, the tokens'
times from the cross-attention alignment, the no-speech probability, the decoded texts and how well
the plain text compresses, as the makers' transcription measures a decode that repeats itself; per
meeting track: the segments of the long-form transcription with timestamps) and float32
little-endian arrays: the log-mel features of two clips (every 10th frame) and the encoder's output
of one (every 25th frame). Run in a virtual environment of its own with the versions in
requirements.txt; never in CI.
"""
import argparse
import json
import pathlib
import sys
import zlib

import numpy as np
import soundfile
import torch
import transformers
from transformers import WhisperForConditionalGeneration, WhisperProcessor

FEATURE_STEP = 10
ENCODER_STEP = 25
# The clips whose features are kept, and the one whose encoder output is kept.
FEATURE_CLIPS = ("ja_weather", "noise")
ENCODER_CLIP = "ja_weather"
# Clip name -> the language forced in its decode.
CLIPS = {
    "ja_weather": "ja",
    "ja_meeting": "ja",
    "ja_long": "ja",
    "en_budget": "en",
    "noise": "ja",
    "ja_cut": "ja",
}
# The tracks of a meeting (16 kHz FLAC), transcribed whole as the model's own long-form
# generation does it: 30 s windows, each begun where the last closed segment ended.
LONG_CLIPS = {
    "meeting_mic": "ja",
    "meeting_spk": "ja",
}


def compression_ratio(text):
    data = text.encode("utf-8")
    return len(data) / len(zlib.compress(data)) if data else 0.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("clips")
    parser.add_argument("out")
    parser.add_argument("--model", default="openai/whisper-tiny")
    parser.add_argument("--revision", default="169d4a4341b33bc18d8881c4b69c2e104e1cc0af")
    parser.add_argument("--threads", type=int, default=2)
    args = parser.parse_args()
    torch.set_num_threads(args.threads)
    clips = pathlib.Path(args.clips)
    out = pathlib.Path(args.out)
    out.mkdir(parents=True, exist_ok=True)

    processor = WhisperProcessor.from_pretrained(args.model, revision=args.revision)
    model = WhisperForConditionalGeneration.from_pretrained(
        args.model, revision=args.revision, dtype=torch.float32).eval()
    generation = model.generation_config
    tokenizer = processor.tokenizer
    no_speech_token = generation.no_timestamps_token_id - 1

    record = {
        "model": args.model,
        "revision": args.revision,
        "transformers": transformers.__version__,
        "torch": torch.__version__,
        "featureStep": FEATURE_STEP,
        "encoderStep": ENCODER_STEP,
        "clips": {},
    }
    for name, language in CLIPS.items():
        audio, rate = soundfile.read(clips / f"{name}.wav", dtype="float32")
        assert rate == 16000 and audio.ndim == 1
        inputs = processor.feature_extractor(audio, sampling_rate=16000, return_tensors="pt",
                                             return_attention_mask=True)
        features = inputs.input_features
        clip = {"language": language, "samples": int(audio.shape[0])}
        if name in FEATURE_CLIPS:
            kept = features[0, :, ::FEATURE_STEP].T.contiguous().numpy().astype("<f4")
            kept.tofile(out / f"{name}.features.f32")
            clip["features"] = {"file": f"{name}.features.f32", "shape": list(kept.shape)}
        with torch.no_grad():
            encoded = model.model.encoder(features).last_hidden_state
            if name == ENCODER_CLIP:
                kept = encoded[0, ::ENCODER_STEP].contiguous().numpy().astype("<f4")
                kept.tofile(out / f"{name}.encoder.f32")
                clip["encoder"] = {"file": f"{name}.encoder.f32", "shape": list(kept.shape)}

            prompt = [generation.decoder_start_token_id, generation.lang_to_id[f"<|{language}|>"],
                      generation.task_to_id["transcribe"]]
            first = model(encoder_outputs=(encoded,), decoder_input_ids=torch.tensor([prompt])).logits
            clip["noSpeechProbability"] = float(first[0, 0].float().softmax(-1)[no_speech_token])

            for timestamps in (False, True):
                generated = model.generate(
                    features, attention_mask=inputs.attention_mask, language=language, task="transcribe",
                    return_timestamps=timestamps, return_token_timestamps=not timestamps,
                    return_dict_in_generate=True, do_sample=False, num_beams=1)
                sequence = generated["sequences"][0].tolist()
                key = "timestamps" if timestamps else "plain"
                entry = {
                    "tokens": sequence,
                    "text": tokenizer.decode(sequence, skip_special_tokens=True),
                }
                if timestamps:
                    entry["textWithTimestamps"] = tokenizer.decode(sequence, decode_with_timestamps=True)
                else:
                    times = generated["token_timestamps"][0].tolist()
                    entry["tokenTimes"] = times[-len(sequence):] if len(times) >= len(sequence) else times
                    entry["compressionRatio"] = compression_ratio(entry["text"].strip())
                clip[key] = entry
        record["clips"][name] = clip
        print(name, clip["plain"]["text"], file=sys.stderr)
    record["longForm"] = {}
    for name, language in LONG_CLIPS.items():
        audio, rate = soundfile.read(clips / f"{name}.flac", dtype="float32")
        assert rate == 16000 and audio.ndim == 1
        inputs = processor.feature_extractor(audio, sampling_rate=16000, return_tensors="pt", truncation=False,
                                             padding="longest", return_attention_mask=True)
        with torch.no_grad():
            generated = model.generate(
                inputs.input_features, attention_mask=inputs.attention_mask, language=language, task="transcribe",
                return_timestamps=True, return_segments=True, return_dict_in_generate=True,
                condition_on_prev_tokens=False, do_sample=False, num_beams=1)
        segments = [{"start": round(float(s["start"]), 6), "end": round(float(s["end"]), 6),
                     "tokens": s["tokens"].tolist(), "text": tokenizer.decode(s["tokens"], skip_special_tokens=True)}
                    for s in generated["segments"][0]]
        record["longForm"][name] = {"language": language, "samples": int(audio.shape[0]), "segments": segments}
        print(name, "".join(s["text"] for s in segments), file=sys.stderr)
    (out / "reference.json").write_text(json.dumps(record, ensure_ascii=False, indent=1) + "\n",
                                        encoding="utf-8")


if __name__ == "__main__":
    main()
