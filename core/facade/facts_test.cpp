/*
 * Checks adding, confirming, correcting and retiring facts through the public facade, mostly by
 * comparing whole files and exact error messages. Each test builds its own TempCortex, puts any
 * starting notes in before open(), calls the facade through q() and reads the files back with
 * get(). The small builders make the inputs, and kDueFact is the shared starting note whose review
 * is long overdue. Expected dates come from the created stamp or from today's UTC date, since the
 * facade stamps notes with the real clock.
 */
#include "core/facade/quorvane.h"

#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/facade/testing/temp_cortex.h"
#include "core/util/time.h"

namespace quorvane {
namespace {

using testing::TempCortex;

// A caller with a name is an agent and appears in notes as "agent:claude"; std::nullopt in the
// tests below is the user.
const Caller kAgent = std::string("claude");

// With no title given, the title is taken from the claim. The default source is not blank, so a
// test that is about something else gets past the source check.
NewFact fact(std::string claim, std::optional<std::string> title = std::nullopt,
             std::string source = "the user, 2025-03-01") {
  NewFact f;
  f.claim = std::move(claim);
  f.source_ref = std::move(source);
  f.title = std::move(title);
  return f;
}

// Leaves correction_source unset, so a correction built this way takes its source from the
// evidence; tests that need another source set the field themselves.
Revalidation check(bool still_true, std::string evidence,
                   std::optional<std::string> correction = std::nullopt) {
  Revalidation r;
  r.still_true = still_true;
  r.evidence = std::move(evidence);
  r.correction = std::move(correction);
  return r;
}

// A fact due for review: verified long ago.
constexpr const char* kDueFact =
    "---\nid: 01DUE\ntitle: Editor\nstatus: valid\nverified: 2000-01-01\nreview_every: 180d\n"
    "---\n\n# Editor\n\nThe user edits with vim.\n";

// Pins the full text, field order included. The claim and the source are trimmed, but the title
// keeps its spaces, which is why it is quoted in the front matter and the heading has extra
// blanks. The file name drops them.
TEST(QuorvaneFacts, WritesTheExactNote) {
  TempCortex t;
  t.open();
  auto s = t.q().add_fact(kAgent,
                          fact(" Python 3.12 is used.\n", "  Python version ", " pyproject.toml "));
  ASSERT_TRUE(s) << s.error().message();
  ASSERT_TRUE(s->created);
  // The time comes from the note itself, and its first ten characters are the date expected in
  // verified and valid_from.
  const std::string now = *s->created;
  const std::string today = now.substr(0, 10);
  EXPECT_EQ(s->path, "facts/python-version.md");
  EXPECT_EQ(s->status, "valid");
  EXPECT_EQ(t.get(s->path), fmt::format(R"(---
id: {}
title: "  Python version "
status: valid
source_ref: pyproject.toml
verified: {}
verified_by: agent:claude
review_every: 180d
valid_from: {}
created: {}
updated: {}
source: agent:claude
---

#   Python version 

Python 3.12 is used.
)",
                                        s->id, today, today, now, now));
}

TEST(QuorvaneFacts, PathsFromTitleTopicAndTheCorrectedFact) {
  TempCortex t;
  t.open();
  NewFact family = fact("Ann is Bob's sister.", "Ann");
  family.topic = " People / Family ";
  NewFact blank_topic = fact("x", "Blank topic");
  blank_topic.topic = " / ";
  // The cases share one cortex and run in order: the second "Python version" gets "-2" because the
  // first already holds the name. The topic " People / Family " becomes two lower-case folders,
  // while " / " has no usable part and leaves the note directly in facts/.
  const struct {
    NewFact input;
    const char* path;
  } cases[] = {
      {fact("3.12", "Python version"), "facts/python-version.md"},
      {fact("3.13", "Python version"), "facts/python-version-2.md"},
      {fact("\n## The user lives in Berlin\nsince 2020"), "facts/the-user-lives-in-berlin.md"},
      {family, "facts/people/family/ann.md"},
      {blank_topic, "facts/blank-topic.md"},
  };
  for (const auto& c : cases) {
    auto s = t.q().add_fact(kAgent, c.input);
    ASSERT_TRUE(s) << c.path << ": " << s.error().message();
    EXPECT_EQ(s->path, c.path);
  }
  // The title comes from the claim's first line that has text, without its "## " marker; "since
  // 2020" on the next line stays out of it.
  EXPECT_NE(t.get("facts/the-user-lives-in-berlin.md").find("\n# The user lives in Berlin\n"),
            std::string::npos);

  // A correction lands beside the fact it corrects, whatever topic it names.
  NewFact correction = fact("Ann is Bob's cousin.", "Ann");
  correction.topic = "work";
  correction.supersedes = "facts/people/family/ann.md";
  auto s = t.q().add_fact(kAgent, correction);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->path, "facts/people/family/ann-2.md");
  // The link names the old note by its file name alone, without folder or extension.
  EXPECT_TRUE(t.get(s->path).ends_with("\n# Ann\n\nAnn is Bob's cousin.\n\nCorrects [[ann]].\n"));
  const auto old = t.q().find("facts/people/family/ann.md");
  ASSERT_TRUE(old);
  EXPECT_EQ(old->status, "retired");
  // The closing "---" in the searched text shows that both fields were added at the end of the
  // front matter, with superseded_by holding the new fact's id.
  EXPECT_NE(t.get(old->path).find(
                fmt::format("\nsuperseded_by: {}\nvalid_to: {}\n---\n", s->id, util::utc_today())),
            std::string::npos)
      << t.get(old->path);
}

TEST(QuorvaneFacts, RefusalsWriteNothing) {
  TempCortex t;
  t.put("memory/m.md", "# m\n");
  t.open();
  NewFact of_memory = fact("x");
  of_memory.supersedes = "memory/m.md";
  NewFact of_nothing = fact("x");
  of_nothing.supersedes = "01NONE";
  // Each case fails for one reason only: the caller, the claim, the source, an unknown reference,
  // or a reference outside facts/.
  const struct {
    Caller caller;
    NewFact input;
    const char* message;
  } cases[] = {
      {std::nullopt, fact("x"),
       "access denied: facts/ is managed by your agents; ask an agent to change it"},
      {kAgent, fact(" "), "invalid input: a fact needs a claim and a source_ref"},
      {kAgent, fact("x", std::nullopt, "\n"),
       "invalid input: a fact needs a claim and a source_ref"},
      {kAgent, of_nothing, "note not found: 01NONE"},
      {kAgent, of_memory, "invalid input: memory/m.md is not in facts/"},
  };
  for (const auto& c : cases) {
    auto r = t.q().add_fact(c.caller, c.input);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
  }
  // Holds only if every case was refused before a file was created. The folder must exist too, as
  // is_empty throws on a missing path.
  EXPECT_TRUE(std::filesystem::is_empty(t.abs("facts")));
}

TEST(QuorvaneFacts, ConfirmingADueFactRenewsItAndLogsTheEvidence) {
  TempCortex t;
  t.put("facts/editor.md", kDueFact);
  t.open();
  // The file says valid; the status reads needs-review because 180 days from 2000-01-01 are long
  // past.
  ASSERT_EQ(t.q().find("01DUE")->status, "needs-review");
  auto s = t.q().revalidate_fact(kAgent, "facts/editor.md", check(true, " Asked the user. "));
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->status, "valid");
  const std::string today = util::utc_today();
  // verified changes in place, while verified_by, which the note did not have, is added after the
  // last field. The evidence is trimmed before it goes into the log.
  EXPECT_EQ(t.get("facts/editor.md"),
            fmt::format("---\nid: 01DUE\ntitle: Editor\nstatus: valid\nverified: {}\n"
                        "review_every: 180d\nverified_by: agent:claude\n---\n\n# Editor\n\n"
                        "The user edits with vim.\n\n## Verification log\n\n"
                        "- {} · agent:claude · confirmed: Asked the user.\n",
                        today, today));
  // A second confirmation is the next line under the same heading.
  ASSERT_TRUE(t.q().revalidate_fact(kAgent, "01DUE", check(true, "Again.")));
  // The two log lines must be adjacent, so a second heading between them would fail here.
  EXPECT_TRUE(t.get("facts/editor.md")
                  .ends_with(fmt::format("confirmed: Asked the user.\n"
                                         "- {} · agent:claude · confirmed: Again.\n",
                                         today)));
}

TEST(QuorvaneFacts, ACorrectionSupersedesWithoutLogging) {
  TempCortex t;
  t.put("facts/people/editor.md", kDueFact);
  t.open();
  // No title and no correction source are given, so the file name comes from the correction and
  // source_ref from the evidence.
  auto s = t.q().revalidate_fact(
      kAgent, "01DUE", check(false, "Saw the user's config.", "The user edits with emacs."));
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->path, "facts/people/the-user-edits-with-emacs.md");
  const std::string fresh = t.get(s->path);
  EXPECT_NE(fresh.find("\nsource_ref: Saw the user's config.\n"), std::string::npos) << fresh;
  EXPECT_NE(fresh.find("\nsupersedes: 01DUE\n"), std::string::npos) << fresh;
  EXPECT_TRUE(fresh.ends_with("\nCorrects [[editor]].\n")) << fresh;
  const std::string old = t.get("facts/people/editor.md");
  // The old note keeps its verified date and gets no log section; superseded_by is its only trace
  // of the correction.
  EXPECT_EQ(old, fmt::format("---\nid: 01DUE\ntitle: Editor\nstatus: retired\n"
                             "verified: 2000-01-01\nreview_every: 180d\nsuperseded_by: {}\n"
                             "valid_to: {}\n---\n\n# Editor\n\nThe user edits with vim.\n",
                             s->id, util::utc_today()));

  // A correction source, when given, is the new fact's source; given but blank, it is refused.
  TempCortex u;
  u.put("facts/editor.md", kDueFact);
  u.open();
  Revalidation blank_source = check(false, "Looked.", "emacs");
  blank_source.correction_source = " ";
  auto refused = u.q().revalidate_fact(kAgent, "01DUE", blank_source);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "invalid input: a fact needs a claim and a source_ref");
  // The source is refused before anything is written, so the old fact is unchanged and the next
  // call can still correct it.
  EXPECT_EQ(u.get("facts/editor.md"), kDueFact);
  Revalidation sourced = check(false, "Looked.", "emacs");
  sourced.correction_source = " ~/.emacs ";
  auto corrected = u.q().revalidate_fact(kAgent, "01DUE", sourced);
  ASSERT_TRUE(corrected) << corrected.error().message();
  EXPECT_NE(u.get(corrected->path).find("\nsource_ref: ~/.emacs\n"), std::string::npos);
}

// Without a usable correction the fact is retired with the evidence as reason; a retired
// fact cannot be revalidated but can be retired again, each time with one more log line.
TEST(QuorvaneFacts, RetiringLogsEachTime) {
  TempCortex t;
  t.put("facts/editor.md", kDueFact);
  t.put("decisions/0001-d.md", "# d\n");
  t.open();
  // The correction is two spaces, which counts as none, so this call retires the fact instead of
  // superseding it.
  auto s = t.q().revalidate_fact(kAgent, "01DUE", check(false, " Uninstalled. ", "  "));
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->status, "retired");
  const std::string today = util::utc_today();
  // Retiring adds valid_to but leaves verified at 2000-01-01, since nothing was confirmed.
  EXPECT_EQ(t.get("facts/editor.md"),
            fmt::format("---\nid: 01DUE\ntitle: Editor\nstatus: retired\nverified: 2000-01-01\n"
                        "review_every: 180d\nvalid_to: {}\n---\n\n# Editor\n\n"
                        "The user edits with vim.\n\n## Verification log\n\n"
                        "- {} · agent:claude · retired: Uninstalled.\n",
                        today, today));

  // The last case relies on the retirement above. All of them pass good evidence, so the
  // blank-evidence check cannot be what refuses them.
  const struct {
    Caller caller;
    const char* reference;
    Revalidation input;
    const char* message;
  } cases[] = {
      {std::nullopt, "01DUE", check(true, "e"),
       "access denied: facts/ is managed by your agents; ask an agent to change it"},
      {kAgent, "01NONE", check(true, "e"), "note not found: 01NONE"},
      {kAgent, "decisions/0001-d.md", check(true, "e"),
       "invalid input: decisions/0001-d.md is not in facts/"},
      {kAgent, "01DUE", check(true, "e"), "invalid input: facts/editor.md is already retired"},
  };
  for (const auto& c : cases) {
    auto r = t.q().revalidate_fact(c.caller, c.reference, c.input);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
  }

  // Unlike revalidate_fact, retire_fact accepts a retired fact. The blank reason is trimmed to
  // nothing, so the line ends in "retired: " with its trailing space.
  auto again = t.q().retire_fact(kAgent, "facts/editor.md", "  ");
  ASSERT_TRUE(again) << again.error().message();
  const std::string text = t.get("facts/editor.md");
  EXPECT_TRUE(text.ends_with(
      fmt::format("retired: Uninstalled.\n- {} · agent:claude · retired: \n", today)))
      << text;
  // First and last match at the same place means one heading serves both log lines.
  EXPECT_EQ(text.find("## Verification log"), text.rfind("## Verification log"));

  // retire_fact makes its own caller and folder checks, so both refusals are tested again here.
  auto user = t.q().retire_fact(std::nullopt, "01DUE", "r");
  ASSERT_FALSE(user);
  EXPECT_EQ(user.error().message(),
            "access denied: facts/ is managed by your agents; ask an agent to change it");
  auto outside = t.q().retire_fact(kAgent, "decisions/0001-d.md", "r");
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().message(), "invalid input: decisions/0001-d.md is not in facts/");
}

TEST(QuorvaneFacts, BlankEvidenceIsRefused) {
  TempCortex t;
  t.put("facts/editor.md", kDueFact);
  t.open();
  // A space and a tab count as blank. The fact is still open at this point; on a retired one the
  // already-retired error would come first.
  auto r = t.q().revalidate_fact(kAgent, "01DUE", check(true, " \t"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "invalid input: say what was checked in evidence");
  EXPECT_EQ(t.get("facts/editor.md"), kDueFact);
}

}  // namespace
}  // namespace quorvane
