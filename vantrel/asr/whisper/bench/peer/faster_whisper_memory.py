"""CTranslate2 int8 through faster-whisper, measured as whisper_memory_bench measures the engine.

Loads each set converted from the hub's files by CTranslate2's own converter,

    ct2-transformers-converter --model <the hub's snapshot folder> --output_dir <folder> \
        --copy_files tokenizer.json preprocessor_config.json --quantization int8

with compute_type int8, transcribes the clip with each (greedy, Japanese, no VAD, no timestamps),
and prints on one line the resident megabytes before the load, after it, after the
transcriptions and at the peak, the load's seconds and the transcriptions' (without a clip, the
load alone). Run in a test-only virtual environment with faster-whisper and ctranslate2 installed;
never in CI.
"""

import argparse
import time
import wave

import numpy as np


def status_megabytes(key):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(key):
                return int(line.split()[1]) / 1024.0
    return 0.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--threads", type=int, required=True)
    parser.add_argument("--clip")
    parser.add_argument("--models", required=True, help="converted sets, ':'-separated")
    arguments = parser.parse_args()

    from faster_whisper import WhisperModel

    audio = None
    if arguments.clip:
        with wave.open(arguments.clip) as clip:
            audio = np.frombuffer(clip.readframes(clip.getnframes()), dtype=np.int16).astype(np.float32) / 32768.0

    before = status_megabytes("VmRSS:")
    started = time.perf_counter()
    models = [WhisperModel(folder, device="cpu", compute_type="int8", cpu_threads=arguments.threads)
              for folder in arguments.models.split(":") if folder]
    load_seconds = time.perf_counter() - started
    loaded = status_megabytes("VmRSS:")
    transcribing = time.perf_counter()
    for model in models if audio is not None else []:
        segments, _ = model.transcribe(audio, language="ja", beam_size=1, best_of=1, temperature=0.0,
                                       condition_on_previous_text=False, without_timestamps=True,
                                       vad_filter=False)
        "".join(segment.text for segment in segments)
    transcribe_seconds = time.perf_counter() - transcribing
    transcribed = status_megabytes("VmRSS:")
    peak = status_megabytes("VmHWM:")
    print(f"{before:.1f} {loaded:.1f} {transcribed:.1f} {peak:.1f} {load_seconds:.4f} {transcribe_seconds:.4f}")


if __name__ == "__main__":
    main()
