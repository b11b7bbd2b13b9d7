// The model slot and the model run.
//
// Invariants of the slot (slot_ guards engine_ and damaged_):
//   1. engine_ goes from empty to loaded at most once, by a call that may wait, and is never
//      emptied again; a failed load leaves it empty, so a later waiting call tries again, once
//      the back-off after the failure has passed (before, it gets the failure's error).
//   2. The engine runs only while slot_ is held, so one load or run happens at a time.
//   3. A call that may not wait never blocks on slot_, never loads, and refuses a damaged slot
//      (one whose holder ended with an exception rather than an error value); a waiting call
//      uses a damaged slot all the same.
//   4. tokenizer_ is published once, right after engine_ is loaded, and points into it. As
//      engine_ is never emptied or replaced, it stays valid for the embedder's life and may be
//      read without slot_.
#include "core/embed/local_embedder.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <numeric>

#include "core/embed/internal/onnx_engine.h"
#include "core/embed/internal/test_hooks.h"
#include "core/embed/internal/tokenizer.h"

namespace quorvane::embed {
namespace {

std::mutex g_hook_mutex;
std::function<void()> g_batch_hook;  // GUARDED_BY(g_hook_mutex); tests only
std::function<std::chrono::steady_clock::time_point()> g_clock;  // GUARDED_BY(g_hook_mutex)

std::chrono::steady_clock::time_point now() {
  std::function<std::chrono::steady_clock::time_point()> clock;
  {
    std::lock_guard lock(g_hook_mutex);
    clock = g_clock;
  }
  return clock ? clock() : std::chrono::steady_clock::now();
}

void run_batch_hook() {
  std::function<void()> hook;
  {
    std::lock_guard lock(g_hook_mutex);
    hook = g_batch_hook;
  }
  if (hook) hook();
}

std::vector<std::string> with_prefix(std::string_view prefix, std::span<const std::string> texts) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (const std::string& t : texts) {
    std::string s;
    s.reserve(prefix.size() + t.size());
    s.append(prefix).append(t);
    out.push_back(std::move(s));
  }
  return out;
}

// Scales v to unit length in float arithmetic; a vector of zeros stays as it is.
void normalize(std::vector<float>& v) {
  float sum = 0.0f;
  for (float x : v) sum += x * x;
  if (sum > 0.0f) {
    const float norm = std::sqrt(sum);
    for (float& x : v) x /= norm;
  }
}

}  // namespace

namespace internal {
void test_set_batch_hook(std::function<void()> hook) {
  std::lock_guard lock(g_hook_mutex);
  g_batch_hook = std::move(hook);
}

void test_set_clock(std::function<std::chrono::steady_clock::time_point()> clock) {
  std::lock_guard lock(g_hook_mutex);
  g_clock = std::move(clock);
}
}  // namespace internal

LocalEmbedder::LocalEmbedder(std::filesystem::path model_folder)
    : model_folder_(std::move(model_folder)) {}

LocalEmbedder::~LocalEmbedder() = default;

std::string LocalEmbedder::model_id() const { return std::string(kModelId); }

std::chrono::seconds LocalEmbedder::load_backoff(int failures) {
  constexpr std::chrono::seconds kFirst{30};
  constexpr std::chrono::seconds kLongest{3600};
  std::chrono::seconds wait = kFirst;
  for (int i = 1; i < failures && wait < kLongest; ++i) wait *= 2;
  return std::min(wait, kLongest);
}

std::optional<std::string> LocalEmbedder::load_failure() const {
  std::lock_guard lock(failure_mutex_);
  if (!failure_) return std::nullopt;
  return failure_->error.message();
}

std::vector<std::size_t> LocalEmbedder::batch_sizes(std::span<const std::size_t> sorted_tokens) {
  std::vector<std::size_t> sizes;
  std::size_t size = 0;
  for (const std::size_t tokens : sorted_tokens) {
    // In ascending order, each input is the longest of its batch so far.
    if (size > 0 && (size == kBatchSize || (size + 1) * tokens > kBatchTokens)) {
      sizes.push_back(size);
      size = 0;
    }
    ++size;
  }
  if (size > 0) sizes.push_back(size);
  return sizes;
}

Result<std::vector<std::vector<float>>> LocalEmbedder::embed_documents(
    std::span<const std::string> texts) {
  return run(texts, Wait::Block);
}

Result<std::vector<float>> LocalEmbedder::embed_query(std::string_view text) {
  std::string input;
  input.reserve(kQueryPrefix.size() + text.size());
  input.append(kQueryPrefix).append(text);
  auto vectors = QV_TRY(run(std::span<const std::string>(&input, 1), Wait::Never));
  if (vectors.empty()) return std::unexpected(Error::embedding("empty embedding"));
  return std::move(vectors.back());
}

Result<std::vector<std::vector<float>>> LocalEmbedder::embed_terms(
    std::span<const std::string> terms) {
  return run(with_prefix(kTermPrefix, terms), Wait::Block);
}

Result<std::vector<std::vector<float>>> LocalEmbedder::embed_query_terms(
    std::span<const std::string> terms) {
  return run(with_prefix(kTermPrefix, terms), Wait::Never);
}

Result<std::vector<std::vector<float>>> LocalEmbedder::run(std::span<const std::string> inputs,
                                                           Wait wait) {
  std::unique_lock lock(slot_, std::defer_lock);
  if (wait == Wait::Block) {
    lock.lock();
  } else if (!lock.try_lock() || damaged_ || !engine_) {
    return std::unexpected(Error::not_ready());
  }
  return run_locked(inputs);
}

Result<std::vector<std::size_t>> LocalEmbedder::token_counts(std::span<const std::string> texts) {
  try {
    const internal::Tokenizer* tokenizer = tokenizer_.load(std::memory_order_acquire);
    if (!tokenizer) {
      std::lock_guard lock(slot_);
      QV_TRY(load_locked());
      tokenizer = &engine_->tokenizer();
    }
    std::vector<std::size_t> counts;
    counts.reserve(texts.size());
    for (const std::string& text : texts) counts.push_back(tokenizer->encode(text).ids.size());
    return counts;
  } catch (const std::exception& e) {
    return std::unexpected(Error::embedding(e.what()));
  }
}

Result<void> LocalEmbedder::load_locked() {
  if (engine_) return {};
  {
    std::lock_guard lock(failure_mutex_);
    if (failure_ && now() < failure_->retry_at) return std::unexpected(failure_->error);
  }
  loading_.store(true, std::memory_order_relaxed);
  struct Done {
    std::atomic<bool>& loading;
    ~Done() { loading.store(false, std::memory_order_relaxed); }  // also when create throws
  } done{loading_};
  auto engine = internal::OnnxEngine::create(model_folder_);
  std::lock_guard lock(failure_mutex_);
  // Cleared before the outcome is recorded under the same lock that a status read takes for
  // it, so a reader sees the load or its outcome.
  loading_.store(false, std::memory_order_relaxed);
  if (!engine) {
    const int count = failure_ ? failure_->count + 1 : 1;
    failure_ = Failure{engine.error(), count, now() + load_backoff(count)};
    return std::unexpected(engine.error());
  }
  failure_.reset();
  engine_ = std::move(*engine);
  tokenizer_.store(&engine_->tokenizer(), std::memory_order_release);
  return {};
}

Result<std::vector<std::vector<float>>> LocalEmbedder::run_locked(
    std::span<const std::string> inputs) {
  try {
    QV_TRY(load_locked());
    // Each input is encoded once; the batches take them in order of their token counts (ties
    // in input order) and the vectors go back to the inputs' own places.
    const internal::Tokenizer& tokenizer = engine_->tokenizer();
    std::vector<internal::Encoding> encodings;
    encodings.reserve(inputs.size());
    for (const std::string& input : inputs) encodings.push_back(tokenizer.encode(input));
    std::vector<std::size_t> order(inputs.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return encodings[a].ids.size() < encodings[b].ids.size();
    });
    std::vector<std::size_t> sorted_tokens;
    sorted_tokens.reserve(order.size());
    for (std::size_t i : order) sorted_tokens.push_back(encodings[i].ids.size());
    std::vector<std::vector<float>> vectors(inputs.size());
    std::vector<internal::Encoding> members;
    std::size_t at = 0;
    for (const std::size_t size : batch_sizes(sorted_tokens)) {
      run_batch_hook();
      members.clear();
      for (std::size_t k = 0; k < size; ++k) members.push_back(std::move(encodings[order[at + k]]));
      internal::Batch batch = tokenizer.pad(members);
      auto batch_vectors = QV_TRY(engine_->run(batch));
      if (batch_vectors.size() != size) {
        return std::unexpected(Error::embedding("the model gave another number of vectors"));
      }
      for (std::size_t k = 0; k < size; ++k) vectors[order[at + k]] = std::move(batch_vectors[k]);
      at += size;
    }
    for (auto& v : vectors) normalize(v);
    return vectors;
  } catch (const std::exception& e) {
    damaged_ = true;
    return std::unexpected(Error::embedding(e.what()));
  } catch (...) {
    damaged_ = true;
    return std::unexpected(Error::embedding("unexpected failure in the model run"));
  }
}

}  // namespace quorvane::embed
