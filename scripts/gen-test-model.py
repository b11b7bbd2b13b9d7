#!/usr/bin/python3
"""Writes the small models the embedder's tests and benchmarks run on.

No real model can be fetched on a build machine, so the tests run ONNX Runtime on models this
script makes: BERT-shaped graphs (the inputs "input_ids", "attention_mask" and, for one variant,
"token_type_ids", all int64 [batch, sequence]; the output "last_hidden_state", float
[batch, sequence, hidden]) with a WordPiece tokenizer.json beside them.

  gen-test-model.py --out DIR
      DIR/tiny/onnx/model.onnx + DIR/tiny/tokenizer.json           (three inputs)
      DIR/tiny-notypes/onnx/model.onnx + DIR/tiny-notypes/tokenizer.json
                                                                   (no token_type_ids, and one
                                                                   unused initializer)
      DIR/tiny-bert/onnx/model.onnx + DIR/tiny-bert/tokenizer.json (a two-layer encoder of the
                                                                   production graph, hidden 32:
                                                                   real attention over a mask)
  gen-test-model.py --bge-shape DIR
      DIR/onnx/model.onnx + DIR/tokenizer.json: random weights in the exact shape of the
      production encoder (12 layers, hidden 384, 12 heads, intermediate 1536, vocabulary
      30522, 512 positions), for benchmarks that need realistic running times. About 130 MB.
      Beside it DIR/matmul.onnx: one MatMul of the encoder's largest weight ([rows, 384] times
      a constant [384, 1536]), the benchmarks' measure of the machine's matrix-multiply rate.

Output is deterministic (fixed seeds), so a rebuild produces the same files.

Run with /usr/bin/python3: it needs Debian's python3-onnx and python3-numpy.
"""

import argparse
import itertools
import json
import os
import string
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 17
MAX_POSITIONS = 512

# The tiny fixture's special tokens deliberately avoid the usual BERT ids (0, 100..103), so
# that code which hard-codes them instead of reading the file fails the tests.
TINY_SPECIALS = {"[PAD]": 1, "[UNK]": 2, "[CLS]": 3, "[SEP]": 4, "[MASK]": 5}
TINY_WORDS = [
    "hello", "world", "unicode", "the", "meaning", "of", "word", "represent", "this",
    "sentence", "for", "searching", "relevant", "passages", "note", "notes", "search",
    "embed", "##ding", "##ed", "##ing", "un", "##able", "quick", "brown", "fox",
    "memory", "decision", "fact", "cortex", "link", "##er",
]


def tiny_vocab():
    tokens = ["[unused0]"] + sorted(TINY_SPECIALS, key=TINY_SPECIALS.get)
    assert all(tokens[i] == t for t, i in TINY_SPECIALS.items())
    tokens += list(string.punctuation)
    tokens += list(string.ascii_lowercase) + ["##" + c for c in string.ascii_lowercase]
    tokens += list(string.digits) + ["##" + c for c in string.digits]
    tokens += TINY_WORDS
    assert len(set(tokens)) == len(tokens)
    return tokens


def bge_vocab(size=30522):
    # Real BERT-uncased placement of the specials, then characters and letter groups so that
    # English text splits into pieces of realistic length.
    tokens = ["[PAD]"] + ["[unused%d]" % i for i in range(99)] + ["[UNK]", "[CLS]", "[SEP]", "[MASK]"]
    singles = list(string.punctuation) + list(string.digits) + list(string.ascii_lowercase)
    tokens += singles + ["##" + c for c in string.digits + string.ascii_lowercase]
    seen = set(tokens)
    letters = string.ascii_lowercase
    for n in (2, 3, 4):
        for combo in itertools.product(letters, repeat=n):
            for t in ("".join(combo), "##" + "".join(combo)):
                if len(tokens) >= size:
                    return tokens
                if t not in seen:
                    seen.add(t)
                    tokens.append(t)
    return tokens


def tokenizer_json(tokens, processing):
    vocab = {t: i for i, t in enumerate(tokens)}
    specials = ["[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]"]
    added = [
        {"id": vocab[t], "content": t, "single_word": False, "lstrip": False, "rstrip": False,
         "normalized": False, "special": True}
        for t in sorted(specials, key=vocab.get)
    ]
    cls, sep = vocab["[CLS]"], vocab["[SEP]"]
    if processing == "template":
        post = {
            "type": "TemplateProcessing",
            "single": [
                {"SpecialToken": {"id": "[CLS]", "type_id": 0}},
                {"Sequence": {"id": "A", "type_id": 0}},
                {"SpecialToken": {"id": "[SEP]", "type_id": 0}},
            ],
            "pair": [
                {"SpecialToken": {"id": "[CLS]", "type_id": 0}},
                {"Sequence": {"id": "A", "type_id": 0}},
                {"SpecialToken": {"id": "[SEP]", "type_id": 0}},
                {"Sequence": {"id": "B", "type_id": 1}},
                {"SpecialToken": {"id": "[SEP]", "type_id": 1}},
            ],
            "special_tokens": {
                "[CLS]": {"id": "[CLS]", "ids": [cls], "tokens": ["[CLS]"]},
                "[SEP]": {"id": "[SEP]", "ids": [sep], "tokens": ["[SEP]"]},
            },
        }
    else:
        post = {"type": "BertProcessing", "sep": ["[SEP]", sep], "cls": ["[CLS]", cls]}
    return {
        "version": "1.0",
        "truncation": None,
        "padding": None,
        "added_tokens": added,
        "normalizer": {"type": "BertNormalizer", "clean_text": True,
                       "handle_chinese_chars": True, "strip_accents": None,
                       "lowercase": True},
        "pre_tokenizer": {"type": "BertPreTokenizer"},
        "post_processor": post,
        "decoder": {"type": "WordPiece", "prefix": "##", "cleanup": True},
        "model": {"type": "WordPiece", "unk_token": "[UNK]",
                  "continuing_subword_prefix": "##", "max_input_chars_per_word": 100,
                  "vocab": vocab},
    }


class Graph:
    """A small helper that names nodes and initializers as they are added."""

    def __init__(self, rng):
        self.rng = rng
        self.nodes = []
        self.inits = []
        self.count = 0

    def name(self, prefix):
        self.count += 1
        return "%s_%d" % (prefix, self.count)

    def const(self, array, prefix="c"):
        n = self.name(prefix)
        self.inits.append(numpy_helper.from_array(np.asarray(array), n))
        return n

    def weight(self, shape, scale, prefix="w"):
        return self.const((self.rng.standard_normal(shape) * scale).astype(np.float32), prefix)

    def op(self, op_type, inputs, **attrs):
        out = self.name(op_type.lower())
        self.nodes.append(helper.make_node(op_type, inputs, [out], **attrs))
        return out


def embeddings(g, hidden, vocab_size, with_types):
    """Word + position (+ type) embeddings, [batch, seq, hidden]. The position table has 512
    rows, so a sequence longer than that fails to run, as in the real model."""
    x = g.op("Gather", [g.weight((vocab_size, hidden), 0.5), "input_ids"], axis=0)
    seq_len = g.op("Gather", [g.op("Shape", ["input_ids"]), g.const(np.array(1, np.int64))], axis=0)
    positions = g.op("Range", [g.const(np.array(0, np.int64)), seq_len, g.const(np.array(1, np.int64))])
    x = g.op("Add", [x, g.op("Gather", [g.weight((MAX_POSITIONS, hidden), 0.1), positions], axis=0)])
    if with_types:
        x = g.op("Add", [x, g.op("Gather", [g.weight((2, hidden), 0.1), "token_type_ids"], axis=0)])
    return x


def float_mask(g):
    """attention_mask as float [batch, seq, 1]."""
    m = g.op("Cast", ["attention_mask"], to=TensorProto.FLOAT)
    return g.op("Unsqueeze", [m, g.const(np.array([2], np.int64))])


def tiny_graph(with_types, vocab_size, hidden=32, seed=7):
    """Embedding lookup, a masked mean over the sequence, and two small matrix products: the
    first token's output depends on every unmasked token and on nothing that is padding."""
    g = Graph(np.random.default_rng(seed))
    x = embeddings(g, hidden, vocab_size, with_types)
    m = float_mask(g)
    axis1 = g.const(np.array([1], np.int64))
    total = g.op("ReduceSum", [g.op("Mul", [x, m]), axis1], keepdims=0)
    count = g.op("ReduceSum", [m, axis1], keepdims=0)
    mean = g.op("Div", [total, g.op("Max", [count, g.const(np.array(1.0, np.float32))])])
    ctx = g.op("Tanh", [g.op("MatMul", [mean, g.weight((hidden, hidden), 0.4)])])
    mixed = g.op("Add", [x, g.op("Unsqueeze", [ctx, axis1])])
    out = g.op("MatMul", [mixed, g.weight((hidden, hidden), 0.4)])
    g.nodes.append(helper.make_node("Tanh", [out], ["last_hidden_state"]))
    return g, hidden


def layer_norm(g, x, hidden):
    return g.op("LayerNormalization", [x, g.const(np.ones(hidden, np.float32)),
                                       g.const(np.zeros(hidden, np.float32))],
                axis=-1, epsilon=1e-12)


def dense(g, x, n_in, n_out):
    scale = 1.0 / np.sqrt(n_in)
    return g.op("Add", [g.op("MatMul", [x, g.weight((n_in, n_out), scale)]),
                        g.const(np.zeros(n_out, np.float32))])


def bge_graph(vocab_size, hidden=384, layers=12, heads=12, intermediate=1536, seed=11):
    """A full BERT encoder with random weights."""
    g = Graph(np.random.default_rng(seed))
    head_dim = hidden // heads
    x = layer_norm(g, embeddings(g, hidden, vocab_size, True), hidden)
    # Additive attention bias: 0 for real tokens, -10000 for padding, [batch, 1, 1, seq].
    m = g.op("Cast", ["attention_mask"], to=TensorProto.FLOAT)
    m = g.op("Unsqueeze", [m, g.const(np.array([1, 2], np.int64))])
    bias = g.op("Mul", [g.op("Sub", [g.const(np.array(1.0, np.float32)), m]),
                        g.const(np.array(-10000.0, np.float32))])
    split_shape = g.const(np.array([0, 0, heads, head_dim], np.int64))
    merge_shape = g.const(np.array([0, 0, hidden], np.int64))
    scale = g.const(np.array(1.0 / np.sqrt(head_dim), np.float32))
    for _ in range(layers):
        def heads_of(t):
            return g.op("Transpose", [g.op("Reshape", [t, split_shape])], perm=[0, 2, 1, 3])
        q = heads_of(dense(g, x, hidden, hidden))
        k = g.op("Transpose", [g.op("Reshape", [dense(g, x, hidden, hidden), split_shape])],
                 perm=[0, 2, 3, 1])
        v = heads_of(dense(g, x, hidden, hidden))
        scores = g.op("Add", [g.op("Mul", [g.op("MatMul", [q, k]), scale]), bias])
        ctx = g.op("MatMul", [g.op("Softmax", [scores], axis=-1), v])
        ctx = g.op("Reshape", [g.op("Transpose", [ctx], perm=[0, 2, 1, 3]), merge_shape])
        x = layer_norm(g, g.op("Add", [x, dense(g, ctx, hidden, hidden)]), hidden)
        h = dense(g, x, hidden, intermediate)
        # GELU written out with Erf (opset 17 has no Gelu operator).
        erf = g.op("Erf", [g.op("Div", [h, g.const(np.array(np.sqrt(2.0), np.float32))])])
        h = g.op("Mul", [g.op("Mul", [h, g.op("Add", [erf, g.const(np.array(1.0, np.float32))])]),
                         g.const(np.array(0.5, np.float32))])
        out = g.op("Add", [x, dense(g, h, intermediate, hidden)])
        x = layer_norm(g, out, hidden) if _ < layers - 1 else out
    g.nodes.append(helper.make_node(
        "LayerNormalization",
        [x, g.const(np.ones(hidden, np.float32)), g.const(np.zeros(hidden, np.float32))],
        ["last_hidden_state"], axis=-1, epsilon=1e-12))
    return g, hidden


def save_model(g, hidden, with_types, path):
    ints = [helper.make_tensor_value_info(n, TensorProto.INT64, ["batch", "sequence"])
            for n in (["input_ids", "attention_mask"] + (["token_type_ids"] if with_types else []))]
    out = helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT,
                                        ["batch", "sequence", hidden])
    graph = helper.make_graph(g.nodes, "encoder", ints, [out], g.inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)],
                              producer_name="quorvane-gen-test-model")
    model.ir_version = 8
    onnx.checker.check_model(model)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp"
    onnx.save(model, tmp)
    os.replace(tmp, path)


def write_json(obj, path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(obj, f, ensure_ascii=False, indent=1)
    os.replace(tmp, path)


def write_tiny(out):
    tokens = tiny_vocab()
    for name, with_types, processing in (("tiny", True, "template"),
                                         ("tiny-notypes", False, "bert")):
        folder = os.path.join(out, name)
        write_json(tokenizer_json(tokens, processing), os.path.join(folder, "tokenizer.json"))
        g, hidden = tiny_graph(with_types, len(tokens))
        if not with_types:
            # An initializer no node uses: ONNX Runtime warns about it while loading, which
            # lets the tests see where its diagnostics go (standard error, never output).
            g.const(np.zeros(3, np.float32), "unused")
        save_model(g, hidden, with_types, os.path.join(folder, "onnx", "model.onnx"))
    # The production encoder's graph, scaled down: attention whose mask must keep padding out
    # of every real token's output, as in the real model.
    folder = os.path.join(out, "tiny-bert")
    write_json(tokenizer_json(tokens, "template"), os.path.join(folder, "tokenizer.json"))
    g, hidden = bge_graph(len(tokens), hidden=32, layers=2, heads=4, intermediate=64, seed=5)
    save_model(g, hidden, True, os.path.join(folder, "onnx", "model.onnx"))


def write_matmul(path, hidden=384, intermediate=1536, seed=13):
    """One MatMul of the encoder's largest weight, as the encoder has it: a constant
    [hidden, intermediate] right operand, so the runtime may prepare it once."""
    g = Graph(np.random.default_rng(seed))
    w = g.weight((hidden, intermediate), 1.0 / np.sqrt(hidden))
    g.nodes.append(helper.make_node("MatMul", ["rows", w], ["product"]))
    graph = helper.make_graph(
        g.nodes, "matmul",
        [helper.make_tensor_value_info("rows", TensorProto.FLOAT, ["count", hidden])],
        [helper.make_tensor_value_info("product", TensorProto.FLOAT, ["count", intermediate])],
        g.inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)],
                              producer_name="quorvane-gen-test-model")
    model.ir_version = 8
    onnx.checker.check_model(model)
    tmp = path + ".tmp"
    onnx.save(model, tmp)
    os.replace(tmp, path)


def write_bge_shape(out):
    tokens = bge_vocab()
    assert len(tokens) == 30522
    write_json(tokenizer_json(tokens, "template"), os.path.join(out, "tokenizer.json"))
    g, hidden = bge_graph(len(tokens))
    save_model(g, hidden, True, os.path.join(out, "onnx", "model.onnx"))
    write_matmul(os.path.join(out, "matmul.onnx"))


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--out", help="folder for the tiny test models")
    p.add_argument("--bge-shape", metavar="DIR",
                   help="also write a random-weight model of the production shape into DIR")
    args = p.parse_args()
    if not args.out and not args.bge_shape:
        p.error("give --out and/or --bge-shape")
    if args.out:
        write_tiny(args.out)
    if args.bge_shape:
        write_bge_shape(args.bge_shape)
    return 0


if __name__ == "__main__":
    sys.exit(main())
