// The in-memory vector scans of search: the semantic list over every chunk vector, the choice
// of related terms over every term vector, the bare scan kernel, and rebuilding the chunk
// vector cache from the database after a write. Each runs at 10k and 100k chunks (and as many
// terms) of 384-dimensional random unit vectors, the production model's dimension, inserted
// directly into a real index database in a temporary folder.
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/index/index.h"
#include "core/index/search_types.h"
#include "core/index/semantic.h"
#include "core/index/vectors.h"

namespace {

using quorvane::index::Index;

constexpr std::size_t kDimension = 384;
constexpr std::size_t kChunksPerNote = 10;

std::vector<float> random_unit(std::mt19937& rng) {
  std::normal_distribution<float> normal;
  std::vector<float> v(kDimension);
  float norm = 0.0f;
  for (float& x : v) {
    x = normal(rng);
    norm += x * x;
  }
  for (float& x : v) x /= std::sqrt(norm);
  return v;
}

void check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "vector_bench: %s failed\n", what);
    std::abort();
  }
}

// An index of n chunks (n / 10 notes) and n terms, each with a vector. Built once per size and
// kept for the process.
class Corpus {
 public:
  explicit Corpus(std::size_t n) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qv-vector-bench-XXXXXX").string();
    check(mkdtemp(tmpl.data()) != nullptr, "mkdtemp");
    dir_ = tmpl;
    auto opened = Index::open((dir_ / "index.sqlite").string());
    check(opened.has_value(), "Index::open");
    index_ = std::move(*opened);

    std::mt19937 rng(1234);
    auto& db = index_->database();
    check(db.exec("BEGIN").has_value(), "BEGIN");
    auto note = db.prepare(
        "INSERT INTO notes (id, path, folder, title, stem_key, title_key, content_hash) "
        "VALUES (?1, ?2, 'user', ?3, ?3, ?3, 'x')");
    auto chunk = db.prepare(
        "INSERT INTO chunks (chunk_id, note_id, heading_path, text, position) "
        "VALUES (?1, ?2, ?3, ?4, ?5)");
    auto vector = db.prepare("INSERT INTO chunk_vectors (chunk_id, vector) VALUES (?1, ?2)");
    auto term = db.prepare("INSERT INTO terms (term, vector) VALUES (?1, ?2)");
    check(note && chunk && vector && term, "prepare");
    for (std::size_t i = 0; i < n; ++i) {
      const std::string id = "n" + std::to_string(i / kChunksPerNote);
      if (i % kChunksPerNote == 0) {
        note->reset();
        check(note->bind_all(id, id + ".md", "Note " + id).has_value(), "bind note");
        check(note->run().has_value(), "insert note");
      }
      chunk->reset();
      check(chunk
                ->bind_all(static_cast<std::int64_t>(i + 1), id, "Note " + id,
                           "Chunk text number " + std::to_string(i),
                           static_cast<std::int64_t>(i % kChunksPerNote))
                .has_value(),
            "bind chunk");
      check(chunk->run().has_value(), "insert chunk");
      vector->reset();
      check(vector->bind(1, static_cast<std::int64_t>(i + 1)).has_value(), "bind vector id");
      const std::vector<float> v = random_unit(rng);
      floats_.insert(floats_.end(), v.begin(), v.end());
      check(vector->bind_blob(2, quorvane::index::encode_vector(v)).has_value(), "bind vector");
      check(vector->run().has_value(), "insert vector");
      term->reset();
      check(term->bind(1, "term" + std::to_string(i)).has_value(), "bind term");
      check(term->bind_blob(2, quorvane::index::encode_vector(random_unit(rng))).has_value(),
            "bind term vector");
      check(term->run().has_value(), "insert term");
    }
    check(db.exec("COMMIT").has_value(), "COMMIT");
    // As after the automatic checkpoints of a database in use: the pages live in the main file.
    check(db.exec("PRAGMA wal_checkpoint(TRUNCATE)").has_value(), "checkpoint");
    question_ = random_unit(rng);
    // Build both caches once, as the first search would.
    check(index_->chunk_vectors().has_value(), "chunk_vectors");
    check(index_->term_vectors().has_value(), "term_vectors");
  }
  ~Corpus() {
    index_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  Index& index() { return *index_; }
  const std::vector<float>& question() const { return question_; }
  // Every chunk vector as one flat float array, for the bare kernel.
  const std::vector<float>& floats() const { return floats_; }

 private:
  std::vector<float> floats_;
  std::filesystem::path dir_;
  std::unique_ptr<Index> index_;
  std::vector<float> question_;
};

Corpus& corpus(std::size_t n) {
  static std::map<std::size_t, std::unique_ptr<Corpus>> built;
  auto& slot = built[n];
  if (!slot) slot = std::make_unique<Corpus>(n);
  return *slot;
}

// The semantic list of a search with the default limit (pool 100): note filter, full scan,
// selection and the row reads of the best chunks.
void BM_SemanticHits(benchmark::State& state) {
  Corpus& c = corpus(static_cast<std::size_t>(state.range(0)));
  quorvane::index::SearchQuery query;
  for (auto _ : state) {
    auto hits = quorvane::index::semantic_hits(c.index(), query, c.question(), 100);
    check(hits.has_value() && !hits->empty(), "semantic_hits");
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The bare scan: one similarity per stored chunk vector.
void BM_DotRows(benchmark::State& state) {
  Corpus& c = corpus(static_cast<std::size_t>(state.range(0)));
  const std::size_t rows = c.floats().size() / kDimension;
  std::vector<float> out(rows);
  for (auto _ : state) {
    quorvane::index::dot_rows(c.question(), c.floats().data(), rows, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The choice of related terms for a one-word question: a scan over every term vector.
void BM_RelatedTerms(benchmark::State& state) {
  Corpus& c = corpus(static_cast<std::size_t>(state.range(0)));
  const std::vector<quorvane::index::QueryTermVector> terms = {{"question", c.question()}};
  for (auto _ : state) {
    auto related = c.index().related_terms(terms);
    check(related.has_value(), "related_terms");
    benchmark::DoNotOptimize(related);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Loading the chunk-vector cache from scratch, as the first search after another program's
// write does.
void BM_ChunkVectorCacheLoad(benchmark::State& state) {
  Corpus& c = corpus(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    c.index().chunk_vector_cache().clear();
    auto vectors = c.index().chunk_vectors();
    check(vectors.has_value(), "chunk_vectors");
    benchmark::DoNotOptimize(vectors);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_SemanticHits)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DotRows)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RelatedTerms)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChunkVectorCacheLoad)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
