#!/usr/bin/python3
"""Writes the small speech model that the dictation tests and benchmarks run on.

No real model can be fetched on a build machine, so the tests run the speech engine on a model
this script makes: random weights in the engine's legacy single-file format, shaped like the
English models (a vocabulary of 51,864 tokens, 80 mel bands, 1,500 audio and 448 text
positions) but with one encoder and one decoder layer of width 32. Its transcriptions are
not speech recognition: the final layer norm and two rows of the token embedding are set so
that, whatever it hears, the model says " hello" (end-of-text is barred as the first token) and
then ends. What the tests need is that the engine loads it and runs every step of a
transcription on it, quickly and always with the same text.

  gen-speech-model.py OUT     writes OUT (about 4 MB)

The matrices and convolution kernels are 16-bit floats (the engine's convolutions accept no
other type), everything else 32-bit. Output is deterministic (fixed seed).

Run with /usr/bin/python3: it needs Debian's python3-numpy.
"""

import os
import struct
import sys

import numpy as np

MAGIC = 0x67676D6C
N_VOCAB = 51864          # English-only: the engine derives its special tokens from this
N_ORDINARY = 50256       # tokens before end-of-text; the engine names the rest itself
N_AUDIO_CTX = 1500
N_TEXT_CTX = 448
WIDTH = 32
HEADS = 2
N_MELS = 80
N_FFT = 400
SAMPLE_RATE = 16000

WORDS = """the of and to in is you that it he was for on are as with his they at be this have
from or one had by word but not what all were we when your can said there use an each which she
do how their if will up other about out many then them these so some her would make like him into
time has look two more write go see number no way could people my than first water been call who
oil its now find long down day did get come made may part note notes memory speech voice text
hello world test model quick brown fox jumps over lazy dog morning evening project idea""".split()


def vocabulary(rng):
    """N_ORDINARY distinct byte strings: printable characters, common words, made-up words."""
    tokens = []
    seen = set()

    def add(t):
        b = t.encode("utf-8")
        if b not in seen:
            seen.add(b)
            tokens.append(b)

    for c in range(32, 127):
        add(chr(c))
    for w in WORDS:
        add(" " + w)
        add(w)
    consonants = "bcdfghjklmnprstvwz"
    vowels = "aeiou"
    syllables = [c + v for c in consonants for v in vowels]
    while len(tokens) < N_ORDINARY:
        n = int(rng.integers(1, 4))
        word = "".join(syllables[int(i)] for i in rng.integers(0, len(syllables), n))
        add((" " if rng.random() < 0.7 else "") + word)
    return tokens[:N_ORDINARY]


def mel_filters():
    """Triangular filters on the mel scale, N_MELS x (N_FFT/2 + 1), area-normalised."""
    def hz_to_mel(f):
        return 2595.0 * np.log10(1.0 + f / 700.0)

    def mel_to_hz(m):
        return 700.0 * (10.0 ** (m / 2595.0) - 1.0)

    n_bins = N_FFT // 2 + 1
    freqs = np.linspace(0, SAMPLE_RATE / 2, n_bins)
    mels = np.linspace(hz_to_mel(0.0), hz_to_mel(SAMPLE_RATE / 2), N_MELS + 2)
    hz = mel_to_hz(mels)
    filters = np.zeros((N_MELS, n_bins), dtype=np.float32)
    for m in range(N_MELS):
        lo, mid, hi = hz[m], hz[m + 1], hz[m + 2]
        up = (freqs - lo) / (mid - lo)
        down = (hi - freqs) / (hi - mid)
        filters[m] = np.maximum(0, np.minimum(up, down)) * (2.0 / (hi - lo))
    return filters


EOT = 50256              # end-of-text in the English vocabulary


def tensors(rng, hello):
    """(name, array, is_f16) in the engine's naming, numpy shapes (the file stores them reversed)."""
    w = WIDTH
    out = []

    def mat(name, shape, scale=0.08):
        out.append((name, rng.normal(0, scale, shape).astype(np.float16), True))

    def vec(name, n, value=None):
        a = np.full(n, value, dtype=np.float32) if value is not None else rng.normal(0, 0.02, n).astype(np.float32)
        out.append((name, a, False))

    def positions(name, n):
        out.append((name, rng.normal(0, 0.05, (n, w)).astype(np.float32), False))

    def block(prefix, cross):
        parts = ["attn"] + (["cross_attn"] if cross else [])
        for part in parts:
            vec(f"{prefix}.{part}_ln.weight", w, 1.0)
            vec(f"{prefix}.{part}_ln.bias", w, 0.0)
            mat(f"{prefix}.{part}.query.weight", (w, w))
            vec(f"{prefix}.{part}.query.bias", w)
            mat(f"{prefix}.{part}.key.weight", (w, w))
            mat(f"{prefix}.{part}.value.weight", (w, w))
            vec(f"{prefix}.{part}.value.bias", w)
            mat(f"{prefix}.{part}.out.weight", (w, w))
            vec(f"{prefix}.{part}.out.bias", w)
        vec(f"{prefix}.mlp_ln.weight", w, 1.0)
        vec(f"{prefix}.mlp_ln.bias", w, 0.0)
        mat(f"{prefix}.mlp.0.weight", (4 * w, w))
        vec(f"{prefix}.mlp.0.bias", 4 * w)
        mat(f"{prefix}.mlp.2.weight", (w, 4 * w))
        vec(f"{prefix}.mlp.2.bias", w)

    positions("encoder.positional_embedding", N_AUDIO_CTX)
    mat("encoder.conv1.weight", (w, N_MELS, 3))
    out.append(("encoder.conv1.bias", np.zeros((w, 1), dtype=np.float32), False))
    mat("encoder.conv2.weight", (w, w, 3))
    out.append(("encoder.conv2.bias", np.zeros((w, 1), dtype=np.float32), False))
    block("encoder.blocks.0", cross=False)
    vec("encoder.ln_post.weight", w, 1.0)
    vec("encoder.ln_post.bias", w, 0.0)

    positions("decoder.positional_embedding", N_TEXT_CTX)
    # A layer-normed vector sums to 0, so with the final bias at 4 every output has a dot
    # product of 4 * WIDTH with a row of ones: end-of-text (ones) scores 128, " hello" (halves)
    # 64, and the small random rows stay far below.
    embedding = rng.normal(0, 0.1, (N_VOCAB, w))
    embedding[EOT] = 1.0
    embedding[hello] = 0.5
    out.append(("decoder.token_embedding.weight", embedding.astype(np.float16), True))
    block("decoder.blocks.0", cross=True)
    vec("decoder.ln.weight", w, 1.0)
    vec("decoder.ln.bias", w, 4.0)
    return out


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: gen-speech-model.py OUT")
    rng = np.random.default_rng(20261217)
    with open(sys.argv[1] + ".tmp", "wb") as f:
        f.write(struct.pack("<I", MAGIC))
        f.write(struct.pack("<11i", N_VOCAB, N_AUDIO_CTX, WIDTH, HEADS, 1, N_TEXT_CTX, WIDTH,
                            HEADS, 1, N_MELS, 1))
        filters = mel_filters()
        f.write(struct.pack("<2i", *filters.shape))
        f.write(filters.astype("<f4").tobytes())
        words = vocabulary(rng)
        f.write(struct.pack("<i", len(words)))
        for t in words:
            f.write(struct.pack("<I", len(t)))
            f.write(t)
        for name, a, f16 in tensors(rng, words.index(b" hello")):
            encoded = name.encode("ascii")
            f.write(struct.pack("<3i", a.ndim, len(encoded), 1 if f16 else 0))
            f.write(struct.pack(f"<{a.ndim}i", *reversed(a.shape)))
            f.write(encoded)
            f.write(a.astype("<f2" if f16 else "<f4").tobytes())
    os.replace(sys.argv[1] + ".tmp", sys.argv[1])


if __name__ == "__main__":
    main()
