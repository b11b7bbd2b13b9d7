// The ranked search of a cortex: the question's vectors from the embedder, then the related
// terms and the fused lists under one hold of the index mutex.
//
// The embedder is asked before the mutex is taken and only through its calls that never wait,
// so a search is never held up by the model (loading, downloading or busy with the embedding
// thread); it then simply runs without the lists that need vectors.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/embed/embedder.h"
#include "core/facade/quorvane.h"
#include "core/facade/internal/test_hooks.h"
#include "core/index/index.h"
#include "core/index/search.h"
#include "core/terms/terms.h"
#include "core/util/unicode.h"

namespace quorvane {

namespace internal {
std::atomic<void (*)(const std::string&)> test_on_keyword_list{nullptr};
}  // namespace internal

namespace {

bool has_visible_char(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (!util::is_whitespace(util::next_char(text, i))) return true;
  }
  return false;
}

// A model that is not ready is the normal state before the first pass and during every pass;
// it is not worth a line. Anything else is.
void report(std::string_view what, const Error& error) {
  if (error.is(ErrorKind::NotReady)) return;
  // An embedding error's message would say "embedding failed" a second time: give its text.
  fmt::print(stderr, "quorvane: {} embedding failed: {}\n", what,
             error.is(ErrorKind::Embedding) ? error.text() : error.message());
  std::fflush(stderr);
}

}  // namespace

Result<SearchResults> Quorvane::search_related(const Caller& /*caller*/,
                                               const index::SearchQuery& query) {
  // Refused before the embedder or the index sees it: both cost more the longer the text is.
  QV_TRY(index::check_question(query.text));
  std::optional<std::vector<float>> question;
  std::vector<index::QueryTermVector> term_vectors;
  if (embedder_) {
    if (has_visible_char(query.text)) {
      auto vector = embedder_->embed_query(query.text);
      if (vector) {
        question = std::move(*vector);
      } else {
        report("query", vector.error());
      }
    }
    if (query.expand) {
      const std::vector<std::string> terms = terms::query_terms(query.text);
      if (!terms.empty()) {
        auto vectors = embedder_->embed_query_terms(terms);
        if (vectors) {
          const std::size_t n = std::min(terms.size(), vectors->size());
          for (std::size_t i = 0; i < n; ++i) {
            term_vectors.push_back({terms[i], std::move((*vectors)[i])});
          }
        } else {
          report("query terms", vectors.error());
        }
      }
    }
  }

  wait_for_first_scan();
  std::optional<std::vector<index::SearchHit>> keyword = keyword_list_on_reader(query);
  return with_index([&](index::Index& ix) -> Result<SearchResults> {
    std::vector<index::RelatedTerm> related;
    if (!term_vectors.empty()) related = QV_TRY(ix.related_terms(term_vectors));
    std::optional<std::span<const float>> question_view;
    if (question) question_view = std::span<const float>(*question);
    SearchResults out;
    if (keyword) {
      out.hits = QV_TRY(ix.search_expanded_with(query, std::move(*keyword), question_view, related));
    } else {
      out.hits = QV_TRY(ix.search_expanded(query, question_view, related));
    }
    for (index::RelatedTerm& term : related) {
      const bool used =
          std::any_of(out.hits.begin(), out.hits.end(), [&](const index::SearchHit& h) {
            return std::find(h.related_terms.begin(), h.related_terms.end(), term.term) !=
                   h.related_terms.end();
          });
      if (used) out.related_terms.push_back(std::move(term));
    }
    return out;
  });
}

std::optional<std::vector<index::SearchHit>> Quorvane::keyword_list_on_reader(
    const index::SearchQuery& query) {
  std::unique_ptr<index::Index> reader;
  std::uint64_t generation = 0;
  {
    std::unique_lock lock(readers_mutex_);
    reader_returned_.wait(lock, [this] {
      return !free_readers_.empty() || readers_out_ + free_readers_.size() < kMaxSearchReaders;
    });
    generation = readers_generation_;
    ++readers_out_;
    if (!free_readers_.empty()) {
      reader = std::move(free_readers_.back());
      free_readers_.pop_back();
    }
  }
  std::optional<std::vector<index::SearchHit>> list;
  if (!reader) {
    if (auto opened = index::Index::open_reader(index_path())) reader = std::move(*opened);
  }
  if (reader) {
    if (auto hook = internal::test_on_keyword_list.load()) hook(query.text);
    if (auto found = reader->keyword_list(query)) {
      list = std::move(*found);
    } else {
      // The list is found again under the index mutex, where damage is seen and repaired.
      reader.reset();
    }
  }
  {
    std::lock_guard lock(readers_mutex_);
    --readers_out_;
    if (reader && generation == readers_generation_) free_readers_.push_back(std::move(reader));
  }
  reader_returned_.notify_one();
  return list;
}

Result<std::vector<index::SearchHit>> Quorvane::search(const Caller& caller,
                                                       const index::SearchQuery& query) {
  auto found = QV_TRY(search_related(caller, query));
  return std::move(found.hits);
}

}  // namespace quorvane
