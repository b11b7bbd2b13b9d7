// Throughput of the embedder's two halves: the tokenizer (texts per second on one thread) and
// the model run (texts per second in batches of 32, the embedder's batch size).
//
// They run on the generated test model by default. QUORVANE_BENCH_EMBED_MODEL may name another
// model folder holding "onnx/model.onnx" and "tokenizer.json", such as the random-weight model
// of the production shape (build target embed_bge_shape_model), for realistic model times.
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/embed/internal/onnx_engine.h"
#include "core/embed/internal/tokenizer.h"

namespace {

using quorvane::embed::internal::OnnxEngine;
using quorvane::embed::internal::Tokenizer;

std::filesystem::path model_folder() {
  if (const char* v = std::getenv("QUORVANE_BENCH_EMBED_MODEL"); v && *v) return v;
  return std::filesystem::path(QUORVANE_EMBED_TEST_MODELS) / "tiny";
}

// Note-like paragraphs of 60 to 160 words: common words, made-up words that split into
// several pieces, capitals, punctuation and a few accented words. Deterministic.
std::vector<std::string> corpus(std::size_t count) {
  static const char* kWords[] = {"the",      "note",    "memory",   "search", "embedding", "cortex",
                                 "decision", "fact",    "link",     "quick",  "brown",     "fox",
                                 "of",       "meaning", "relevant", "agents", "Zürich",    "résumé",
                                 "naïve",    "2024",    "v1.5",     "ideas",  "review",    "weekly",
                                 "planning", "through", "with",     "and"};
  std::mt19937 rng(42);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kWords) - 1);
  std::uniform_int_distribution<int> length(60, 160);
  std::uniform_int_distribution<int> percent(0, 99);
  std::uniform_int_distribution<int> letter('a', 'z');
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < count; ++i) {
    std::string t;
    const int words = length(rng);
    for (int w = 0; w < words; ++w) {
      if (w) t += ' ';
      if (percent(rng) < 15) {
        for (int k = 0, n = 4 + percent(rng) % 8; k < n; ++k) t += static_cast<char>(letter(rng));
      } else {
        t += kWords[pick(rng)];
      }
      if (percent(rng) < 8) t += percent(rng) < 50 ? "," : ".";
    }
    texts.push_back(std::move(t));
  }
  return texts;
}

void BM_Tokenize(benchmark::State& state) {
  auto tokenizer = Tokenizer::from_file(model_folder() / "tokenizer.json");
  if (!tokenizer) {
    state.SkipWithError(tokenizer.error().message().c_str());
    return;
  }
  const std::vector<std::string> texts = corpus(512);
  std::size_t i = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string& t = texts[i++ % texts.size()];
    auto e = tokenizer->encode(t);
    benchmark::DoNotOptimize(e.ids.data());
    bytes += t.size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["texts/s"] =
      benchmark::Counter(static_cast<double>(i), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Tokenize);

void BM_ModelRun(benchmark::State& state) {
  auto engine = OnnxEngine::load(model_folder());
  if (!engine) {
    state.SkipWithError(engine.error().message().c_str());
    return;
  }
  const std::vector<std::string> texts = corpus(32 * 8);
  constexpr std::size_t kBatch = 32;
  std::size_t batch = 0;
  std::size_t done = 0;
  for (auto _ : state) {
    std::span<const std::string> slice(texts.data() + (batch++ % 8) * kBatch, kBatch);
    auto v = (*engine)->embed(slice);
    if (!v) {
      state.SkipWithError(v.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(v->data());
    done += kBatch;
  }
  state.counters["texts/s"] =
      benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate);
}
// The engine runs on several threads: the rate is per second of wall-clock time.
BENCHMARK(BM_ModelRun)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
