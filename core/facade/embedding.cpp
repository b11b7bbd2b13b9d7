// Opening with an embedder, the embedding thread and the embedding pass.
//
// Notes on the design of the embedding thread:
//  1. One thread per facade with an embedder. It owns the receiving end of a wake-up channel
//     and a weak reference to the facade, nothing else; the facade owns the sending end and
//     the thread's handle (EmbedWorker).
//  2. States: waiting -> (woken) running a pass -> waiting ... -> ended. A pass holds a strong
//     reference from its start to its end, so the facade outlives every pass it is in.
//  3. Wake-ups coalesce: the thread takes every queued wake-up before a pass, so a burst of
//     saves costs one more pass, not one pass each.
//  4. The thread ends when the channel closes (the facade died, or start_embedding replaced
//     the thread) or when it is woken and the facade is gone.
//  5. The facade may die on the thread itself (its last holder let go during a pass). Its
//     destruction then detaches the thread instead of joining it; the loop sees the closed
//     channel at its next wait and ends. Everything the loop still touches after that (the
//     channel, the weak reference) it owns itself.
//  6. A pass takes the index mutex only around each fetch and each store. The model runs with
//     no facade lock held, so saves and searches go on during a long pass.
//  7. A pass embeds the chunks in order of their token counts over the whole pending queue, not
//     in id order: a model run pads its inputs to the longest, and chunks in id order mix
//     lengths so much that a third to a half of each run was padding. The queue holds ids and
//     counts only (16 bytes a chunk); texts are read again per batch, so a pass over hundreds
//     of thousands of chunks holds megabytes, not the cortex. Counting tokens costs well under
//     a percent of the model's time. A chunk's vector does not depend on the batch it lands in (the
//     attention mask keeps padding out of it), so the order changes speed, not results.
//  8. The thread runs at background priority, and so do the model's pool threads
//     (core/embed/internal/session_options.cpp): a first pass over a large cortex keeps the
//     processors busy for hours, and the person at the program must not feel it.
#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/embed/embedder.h"
#include "core/facade/internal/embed_hooks.h"
#include "core/facade/internal/embed_queue.h"
#include "core/facade/internal/embed_worker.h"
#include "core/facade/internal/facade_internals.h"
#include "core/facade/internal/indexing_work.h"
#include "core/facade/quorvane.h"
#include "core/index/index.h"
#include "core/index/vectors.h"
#include "core/util/thread_priority.h"

namespace quorvane {

namespace internal {

std::atomic<void (*)(std::size_t fetched)> test_on_embed_fetch{nullptr};
std::atomic<void (*)(std::size_t wakeups)> test_on_embed_pass{nullptr};
std::atomic<void (*)()> test_on_embed_thread_exit{nullptr};

void WakeChannel::send() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    ++pending_;
  }
  ready_.notify_one();
}

void WakeChannel::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

std::size_t WakeChannel::wait() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [this] { return closed_ || pending_ > 0; });
  if (closed_) return 0;
  return std::exchange(pending_, 0);
}

EmbedWorker::~EmbedWorker() {
  channel_->close();
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void EmbedWorker::abandon() {
  channel_->close();
  if (thread_.joinable()) thread_.detach();
}

}  // namespace internal

namespace {

Error count_mismatch(std::size_t expected, std::size_t got) {
  return Error::embedding(fmt::format("expected {} vectors, got {}", expected, got));
}

// The thread's loop. It owns exactly the weak reference and the channel.
void embed_loop(std::weak_ptr<Quorvane> weak, std::shared_ptr<internal::WakeChannel> channel) {
  (void)pthread_setname_np(pthread_self(), "quorvane-embed");  // A name is only a debugging aid.
  // Nobody waits for a pass (design note 8).
  util::set_background_priority();
  // A failure that repeats (the model still cannot be had, pass after pass) is told once.
  std::string last_failure;
  while (const std::size_t wakeups = channel->wait()) {
    std::shared_ptr<Quorvane> facade = weak.lock();
    if (!facade) break;
    // A pass that has chunks to embed is the index catching up; one that finds nothing (most
    // wake-ups after a save of unchanged text) is not worth telling.
    std::optional<internal::IndexingWork> work;
    if (internal::FacadeInternals::embedding_due(*facade)) work.emplace(*facade);
    auto stored = facade->embed_pending();
    work.reset();
    if (!stored && stored.error().message() != last_failure) {
      last_failure = stored.error().message();
      // An embedding error's message already begins with "embedding failed: ".
      fmt::print(stderr, "quorvane: {}{}\n",
                 stored.error().is(ErrorKind::Embedding) ? "" : "embedding failed: ", last_failure);
      std::fflush(stderr);
    } else if (stored) {
      last_failure.clear();
    }
    // May destroy the facade, on this thread (design note 5).
    facade.reset();
    if (auto hook = internal::test_on_embed_pass.load()) hook(wakeups);
  }
  if (auto hook = internal::test_on_embed_thread_exit.load()) hook();
}

}  // namespace

Result<std::shared_ptr<Quorvane>> Quorvane::open_with(const std::filesystem::path& folder,
                                                      std::shared_ptr<embed::Embedder> embedder,
                                                      FirstScan first_scan) {
  auto cortex = QV_TRY(Cortex::open(folder));
  auto index = QV_TRY(index::Index::open((cortex.data_dir() / "index.sqlite").string()));
  return assemble(std::move(cortex), std::move(index), std::move(embedder), first_scan);
}

void Quorvane::start_embedding(const std::shared_ptr<Quorvane>& facade) {
  if (!facade || !facade->embedder_) return;
  auto channel = std::make_shared<internal::WakeChannel>();
  std::jthread thread;
  try {
    thread = std::jthread(embed_loop, std::weak_ptr<Quorvane>(facade), channel);
  } catch (const std::system_error&) {
    // Without a thread the cortex simply gets no new vectors; searches use keywords.
    return;
  }
  auto worker = std::make_shared<internal::EmbedWorker>(channel, std::move(thread));
  auto sender = std::make_shared<internal::WakeSender>(channel);

  std::optional<EmbedSender> old_sender;
  std::shared_ptr<internal::EmbedWorker> old_worker;
  {
    std::lock_guard lock(facade->embed_requests_mutex_);
    old_sender = std::exchange(facade->embed_requests_, EmbedSender([sender] { sender->send(); }));
    old_worker = std::exchange(facade->embed_worker_, std::move(worker));
  }
  // The old thread may be in the middle of a pass; it ends by itself afterwards.
  if (old_worker) old_worker->abandon();
  old_sender.reset();
  facade->request_embedding();
}

Result<std::vector<internal::QueuedChunk>> Quorvane::embedding_queue() {
  std::vector<internal::QueuedChunk> queue;
  std::optional<std::int64_t> after;
  std::vector<std::string> inputs;
  for (;;) {
    auto batch = QV_TRY(with_index(
        [&](index::Index& ix) { return ix.chunks_to_embed_after(internal::kEmbedBatch, after); }));
    if (auto hook = internal::test_on_embed_fetch.load()) hook(batch.size());
    if (batch.empty()) break;
    after = batch.back().chunk_id;
    inputs.clear();
    for (auto& chunk : batch) inputs.push_back(std::move(chunk.input));
    const auto counts = QV_TRY(embedder_->token_counts(inputs));
    if (counts.size() != inputs.size()) {
      return std::unexpected(Error::embedding(
          fmt::format("expected {} token counts, got {}", inputs.size(), counts.size())));
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
      queue.push_back(
          {batch[i].chunk_id, static_cast<std::uint32_t>(std::min<std::size_t>(
                                  counts[i], std::numeric_limits<std::uint32_t>::max()))});
    }
  }
  std::sort(queue.begin(), queue.end(), [](const auto& a, const auto& b) {
    return std::tie(a.tokens, a.chunk_id) < std::tie(b.tokens, b.chunk_id);
  });
  return queue;
}

Result<std::uint64_t> Quorvane::embed_pending() {
  if (!embedder_) return 0;

  // Chunks, in rounds (design note 7). A round embeds the queue as it stood when the round
  // began. Chunks written meanwhile (new ones, and rewritten ones whose vector was refused
  // because their text changed between fetch and store) are left for the next round, which
  // runs while a round still stores something.
  std::uint64_t pass_stored = 0;
  std::vector<std::int64_t> ids;
  std::vector<std::string> inputs;
  std::vector<index::ChunkVector> items;
  for (;;) {
    const auto queue = QV_TRY(embedding_queue());
    if (queue.empty()) break;
    std::uint64_t round_stored = 0;
    for (std::size_t start = 0; start < queue.size(); start += internal::kEmbedBatch) {
      const std::size_t end = std::min(queue.size(), start + internal::kEmbedBatch);
      ids.clear();
      for (std::size_t i = start; i < end; ++i) ids.push_back(queue[i].chunk_id);
      // Chunks deleted or embedded since the queue was made drop out here.
      auto batch = QV_TRY(with_index([&](index::Index& ix) { return ix.chunks_to_embed(ids); }));
      if (auto hook = internal::test_on_embed_fetch.load()) hook(batch.size());
      if (batch.empty()) continue;

      inputs.clear();
      for (auto& chunk : batch) inputs.push_back(std::move(chunk.input));
      const auto vectors = QV_TRY(embedder_->embed_documents(inputs));
      if (vectors.size() != inputs.size()) {
        return std::unexpected(count_mismatch(inputs.size(), vectors.size()));
      }
      items.clear();
      for (std::size_t i = 0; i < batch.size(); ++i) {
        items.push_back(index::ChunkVector{batch[i].chunk_id, inputs[i], vectors[i]});
      }
      const std::size_t stored =
          QV_TRY(with_index([&](index::Index& ix) { return ix.store_vectors(items); }));
      round_stored += stored;
    }
    pass_stored += round_stored;
    if (round_stored == 0) break;
  }

  // Vocabulary terms.
  const auto terms = QV_TRY(with_index([](index::Index& ix) { return ix.terms_to_embed(); }));
  std::vector<index::TermVector> term_items;
  for (std::size_t start = 0; start < terms.size(); start += internal::kEmbedBatch) {
    const std::span<const std::string> slice =
        std::span(terms).subspan(start, std::min(internal::kEmbedBatch, terms.size() - start));
    const auto vectors = QV_TRY(embedder_->embed_terms(slice));
    if (vectors.size() != slice.size()) {
      return std::unexpected(count_mismatch(slice.size(), vectors.size()));
    }
    term_items.clear();
    for (std::size_t i = 0; i < slice.size(); ++i) {
      term_items.push_back(index::TermVector{slice[i], vectors[i]});
    }
    QV_TRY(with_index([&](index::Index& ix) { return ix.store_term_vectors(term_items); }));
  }
  return pass_stored;
}

}  // namespace quorvane
