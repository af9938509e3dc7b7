#!/usr/bin/env python3
"""Records the language the model's own implementation (transformers' Whisper) identifies in the
test clips, so that the package's identification can be held to it.

Usage: make_language_reference.py CLIPS_DIR OUT_DIR [--model openai/whisper-tiny --revision REV]

Writes OUT_DIR/language.json: per clip, the language WhisperForConditionalGeneration.detect_language
gives (its code) and the probabilities of the languages behind it, the softmax over the language
tokens' scores after <|startoftranscript|>, as the makers' transcription computes them: those of
"ja" and "en" and of the five likeliest. Run in the reference's virtual environment
(requirements.txt); never in CI.
"""
import argparse
import json
import pathlib

import soundfile
import torch
import transformers
from transformers import WhisperForConditionalGeneration, WhisperProcessor

CLIPS = ("ja_weather", "ja_meeting", "ja_long", "en_budget", "noise", "ja_cut")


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
    languages = {token[2:-2]: index for token, index in generation.lang_to_id.items()}
    ids = torch.tensor(list(languages.values()))
    codes = list(languages.keys())

    record = {
        "model": args.model,
        "revision": args.revision,
        "transformers": transformers.__version__,
        "torch": torch.__version__,
        "clips": {},
    }
    for name in CLIPS:
        audio, rate = soundfile.read(clips / f"{name}.wav", dtype="float32")
        assert rate == 16000 and audio.ndim == 1
        features = processor.feature_extractor(audio, sampling_rate=16000, return_tensors="pt").input_features
        with torch.no_grad():
            detected = model.detect_language(features)[0].item()
            encoded = model.model.encoder(features).last_hidden_state
            logits = model(encoder_outputs=(encoded,),
                           decoder_input_ids=torch.tensor([[generation.decoder_start_token_id]])).logits[0, -1]
        probabilities = logits[ids].softmax(-1)
        likeliest = probabilities.argsort(descending=True)[:5].tolist()
        kept = {code: float(probabilities[codes.index(code)]) for code in ("ja", "en")}
        kept.update({codes[i]: float(probabilities[i]) for i in likeliest})
        detected_code = codes[list(languages.values()).index(detected)]
        assert detected_code == codes[likeliest[0]]
        record["clips"][name] = {"detected": detected_code, "probabilities": kept}
        print(name, detected_code, kept)
    (out / "language.json").write_text(json.dumps(record, ensure_ascii=False, indent=1) + "\n", encoding="utf-8")


if __name__ == "__main__":
    main()
