#!/usr/bin/env bash
# Makes the speech the dictation tests and benchmarks listen to: English sentences spoken by
# espeak-ng, converted by sox.
#
#   make-speech.sh OUTDIR
#     speech.wav          about 8 s, 22.05 kHz mono, 16-bit (as espeak-ng writes it)
#     speech-16k.f32      the same at 16 kHz mono, raw 32-bit floats (what recognition reads)
#     speech-10s-16k.f32  10 s of speech at 16 kHz, for the benchmark
set -euo pipefail
out=$1
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
espeak-ng -w "$tmp/speech.wav" \
  "Quorvane keeps notes on this machine. Dictation turns speech into text for the page. The quick brown fox jumps over the lazy dog."
sox -q "$tmp/speech.wav" -r 16000 -c 1 -e floating-point -b 32 -t raw "$tmp/speech-16k.f32"
sox -q "$tmp/speech.wav" "$tmp/speech.wav" -r 16000 -c 1 -e floating-point -b 32 -t raw \
  "$tmp/speech-10s-16k.f32" trim 0 10
mv "$tmp/speech.wav" "$tmp/speech-16k.f32" "$tmp/speech-10s-16k.f32" "$out/"
