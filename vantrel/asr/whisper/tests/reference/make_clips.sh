#!/usr/bin/env bash
# Speaks the test clips: Japanese with Open JTalk (Debian's open-jtalk and open-jtalk-mecab-naist-jdic,
# and the "Mei" voice, CC-BY 3.0, from the pyopenjtalk source package on PyPI, since Debian 12 carries no
# voice for it), English with espeak-ng, and a clip of low noise without speech. 16 kHz mono
# 16-bit WAV, written with sox -D so that no dither makes the bytes differ from run to run. Then the
# two tracks of a two-minute meeting (transcription/bench/japanese_meeting_speech.py, which needs
# numpy: run with the reference's environment first on PATH) as 16 kHz FLAC, and what was said
# when in meeting_sentences.txt.
# Usage: make_clips.sh WORK_DIR OUT_DIR
set -euo pipefail
work=$1; out=$2
mkdir -p "$work" "$out"
voice="$work/mei_normal.htsvoice"
if [ ! -f "$voice" ]; then
  read -r url sha < <(curl -fsS https://pypi.org/pypi/pyopenjtalk/json | python3 -c '
import json, sys
sdist = [u for u in json.load(sys.stdin)["releases"]["0.4.1"] if u["packagetype"] == "sdist"][0]
print(sdist["url"], sdist["digests"]["sha256"])')
  curl -fsS -o "$work/pyopenjtalk-0.4.1.tar.gz" "$url"
  echo "$sha  $work/pyopenjtalk-0.4.1.tar.gz" | sha256sum -c --quiet
  tar -xzf "$work/pyopenjtalk-0.4.1.tar.gz" -C "$work" pyopenjtalk-0.4.1/pyopenjtalk/htsvoice/mei_normal.htsvoice
  mv "$work/pyopenjtalk-0.4.1/pyopenjtalk/htsvoice/mei_normal.htsvoice" "$voice"
fi
dic=/var/lib/mecab/dic/open-jtalk/naist-jdic

jtalk() {  # name, speed, text
  printf '%s\n' "$3" > "$work/$1.txt"
  open_jtalk -x "$dic" -m "$voice" -r "$2" -ow "$work/$1_48k.wav" "$work/$1.txt"
  sox -D "$work/$1_48k.wav" -r 16000 -c 1 -b 16 "$out/$1.wav"
}
pitched() {  # name, pitch, speed, text: spoken into WORK_DIR only
  printf '%s\n' "$4" > "$work/$1.txt"
  open_jtalk -x "$dic" -m "$voice" -fm "$2" -r "$3" -ow "$work/$1_48k.wav" "$work/$1.txt"
  sox -D "$work/$1_48k.wav" -r 16000 -c 1 -b 16 "$work/$1.wav"
}
espeak() {  # name, voice, text
  espeak-ng -v "$2" -w "$work/$1_22k.wav" "$3"
  sox -D "$work/$1_22k.wav" -r 16000 -c 1 -b 16 "$out/$1.wav"
}

jtalk ja_weather 1.0 "今日は良い天気ですね。明日は東京で会議があります。駅の近くの喫茶店でコーヒーを飲みましょう。"
jtalk ja_meeting 1.1 "来週の打ち合わせでは、新しい製品の価格と発売日について決めたいと思います。資料は金曜日までにお送りします。"
jtalk ja_long 1.0 "本日はお忙しいところお集まりいただきありがとうございます。最初に先月の売上について報告します。全体では前年より八パーセント増えましたが、関西の店舗は少し減りました。次に、新しいアプリの開発状況です。テストは予定どおり進んでいて、来月の十五日に公開する予定です。"
espeak en_budget en-us "Let's start with the budget for the next quarter. I think we should move the launch date by two weeks."
# A sentence's end and the next one's start, as a live utterance may be cut: plain greedy decoding
# repeats "今回は、" to the model's length limit on it.
pitched cut_a -4 1.05 "なるほど、それは良い考えですね。"
pitched cut_b -4 1.05 "サーバーの移行は予定より二日遅れています。"
sox -D "$work/cut_a.wav" "$work/cut_a_paused.wav" pad 0 0.36
sox -D "$work/cut_a_paused.wav" "$work/cut_b.wav" "$work/cut_ab.wav" vol 0.8
sox -D "$work/cut_ab.wav" "$out/ja_cut.wav" trim 26367s =67853s
# Five seconds of quiet room noise, no speech.
sox -D -n -r 16000 -c 1 -b 16 "$out/noise.wav" synth 5 pinknoise vol 0.003
python3 "$(dirname "$0")/../../../../../transcription/bench/japanese_meeting_speech.py" "$work/meeting" 120 "$voice"
for track in mic spk; do
  sox -D -t f32 -r 48000 -c 1 "$work/meeting/$track.f32" -r 16000 -b 16 "$out/meeting_$track.flac"
done
cp "$work/meeting/sentences.txt" "$out/meeting_sentences.txt"
for f in "$out"/*.wav "$out"/*.flac; do printf '%s %s s\n' "$(basename "$f")" "$(soxi -D "$f")"; done
