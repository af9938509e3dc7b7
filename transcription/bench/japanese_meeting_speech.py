#!/usr/bin/env python3
"""Two tracks of Japanese speech laid out as a meeting, for the speech benchmarks: alternating
turns of one to three sentences spoken by Open JTalk (the "Mei" voice at two pitches, one per
track), 0.2-0.6 s between sentences, 0.6-2.5 s between turns, low noise under everything.

Writes OUT/mic.f32 and OUT/spk.f32 (48 kHz mono float32, raw), OUT/turns.txt ("track start end"
a line, as the benchmarks read it), OUT/texts.txt ("track start end text": what was said) and
OUT/sentences.txt (the same for each sentence).

Usage: japanese_meeting_speech.py OUT SECONDS VOICE.htsvoice
Needs Debian's open-jtalk, open-jtalk-mecab-naist-jdic and sox, and python3-numpy; the voice is
the one vantrel/asr/whisper/tests/reference/make_clips.sh takes from the pyopenjtalk source
package (CC-BY 3.0)."""
import os
import random
import subprocess
import sys
import tempfile
import wave

import numpy as np

SENTENCES = [
    "それでは、定例会議を始めます。",
    "まず、先週の進捗を確認しましょう。",
    "新しい画面の設計はほぼ終わりました。",
    "テストの結果は来週の月曜日に共有します。",
    "お客様からの問い合わせが少し増えています。",
    "原因はログインの手順が分かりにくいことだと思います。",
    "はい、その件は私が確認します。",
    "予算については、来月の会議で決めたいです。",
    "すみません、もう一度説明していただけますか。",
    "大阪の支店とも調整が必要ですね。",
    "サーバーの移行は予定より二日遅れています。",
    "来週の金曜日までに資料を準備します。",
    "なるほど、それは良い考えですね。",
    "品質の確認にもう少し時間をください。",
    "次のリリースでは検索機能を改善します。",
    "採用の計画も早めに決める必要があります。",
    "ありがとうございます。",
    "では、この方針で進めましょう。",
    "ほかに質問はありますか。",
    "今日の議事録は後で送ります。",
]
RATE = 48000


def speak(text, pitch, speed, voice, folder):
    source = os.path.join(folder, "t.txt")
    raw = os.path.join(folder, "t.wav")
    out = os.path.join(folder, "t48.wav")
    with open(source, "w", encoding="utf-8") as f:
        f.write(text + "\n")
    subprocess.run(["open_jtalk", "-x", "/var/lib/mecab/dic/open-jtalk/naist-jdic", "-m", voice,
                    "-fm", str(pitch), "-r", str(speed), "-ow", raw, source], check=True)
    subprocess.run(["sox", "-D", raw, "-r", str(RATE), "-c", "1", "-b", "16", out], check=True)
    with wave.open(out) as w:
        return np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float32) / 32768.0


def main():
    out, seconds, voice = sys.argv[1], float(sys.argv[2]), sys.argv[3]
    os.makedirs(out, exist_ok=True)
    rng = random.Random(11)
    total = int(seconds * RATE)
    noise = np.random.default_rng(11)
    tracks = {"mic": noise.normal(0, 0.002, total).astype(np.float32),
              "spk": noise.normal(0, 0.002, total).astype(np.float32)}
    voices = {"mic": (0.0, 1.0), "spk": (-4.0, 1.05)}
    turns, texts, sentences = [], [], []
    at = 0.5
    track = "mic"
    with tempfile.TemporaryDirectory() as folder:
        while at < seconds - 1:
            start = at
            spoken = []
            for _ in range(rng.randint(1, 3)):
                sentence = rng.choice(SENTENCES)
                audio = speak(sentence, *voices[track], voice, folder)
                begin = int(at * RATE)
                end = min(total, begin + len(audio))
                if end - begin < len(audio) // 2:
                    break
                tracks[track][begin:end] += 0.8 * audio[: end - begin]
                spoken.append(sentence)
                sentences.append(f"{track} {begin / RATE:.3f} {end / RATE:.3f} {sentence}")
                at = end / RATE + rng.uniform(0.2, 0.6)
            if spoken:
                end_of_turn = at - 0.2
                turns.append(f"{track} {start:.3f} {end_of_turn:.3f}")
                texts.append(f"{track} {start:.3f} {end_of_turn:.3f} {''.join(spoken)}")
            at += rng.uniform(0.6, 2.5)
            track = "spk" if track == "mic" else "mic"
    for name, samples in tracks.items():
        samples.astype("<f4").tofile(os.path.join(out, f"{name}.f32"))
    with open(os.path.join(out, "turns.txt"), "w") as f:
        f.write("\n".join(turns) + "\n")
    with open(os.path.join(out, "texts.txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(texts) + "\n")
    with open(os.path.join(out, "sentences.txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(sentences) + "\n")
    print(len(turns), "turns")


if __name__ == "__main__":
    main()
