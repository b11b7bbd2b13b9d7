// Quorvane: the facade of one open cortex, through which the desktop program and the memory
// server use it. It bundles the cortex folder, its index and the embedding machinery, and it
// enforces who may write where: the person at the desktop (the user) writes only the user's
// own folders; agents write only memory/, decisions/ and facts/.
//
// Threads: the facade is shared as std::shared_ptr<Quorvane> by every holder (the program's
// open-cortex state, the watcher's handler, running commands and asks); the embedding thread
// holds only a weak reference. Every public operation may run on any thread at once. Each
// shared part has a mutex of its own (the index, the embedding-request sender, the undo
// record), every one is held only briefly, and no operation holds two of them at once: index
// work releases the index mutex before it wakes the embedding thread. The one exception is
// the agent-memory mutex, which agent writes hold across their whole operation and take
// before the index mutex, never inside it. Searches find their keyword lists on reading
// connections of their own, outside the index mutex, so a slow question holds up no other
// call.
//
// Operations are spread over several .cpp files by subject: quorvane.cpp (opening, write
// rules, lookups), notes.cpp (reading and saving notes), memory_notes.cpp (agent memory
// notes, appends, recent notes, the briefing), decisions.cpp, facts.cpp, rescan.cpp (rescan
// and re-index).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cortex/cortex.h"
#include "core/cortex/cortex_view.h"
#include "core/cortex/names.h"
#include "core/cortex/tree_entry.h"
#include "core/error/error.h"
#include "core/facade/moved.h"
#include "core/facade/new_memory.h"
#include "core/facade/note_view.h"
#include "core/facade/scan_report.h"
#include "core/facade/search_results.h"
#include "core/facade/trash_item.h"
#include "core/facade/undo.h"
#include "core/folder/folder.h"
#include "core/index/graph_types.h"
#include "core/index/note_summary.h"
#include "core/index/passage.h"
#include "core/index/search_types.h"
#include "core/memory/records.h"
#include "core/watch/watcher.h"

namespace quorvane::index {
class Index;
}
namespace quorvane::embed {
class Embedder;
}
namespace quorvane::internal {
class EmbedWorker;      // core/facade/internal/embed_worker.h
class FacadeInternals;  // core/facade/internal/facade_internals.h
class IndexingWork;     // core/facade/internal/indexing_work.h
struct QueuedChunk;     // core/facade/internal/embed_queue.h
}

namespace quorvane {

// The records of the agents' memory operations, also reachable from here.
using memory::Briefing;
using memory::NewDecision;
using memory::NewFact;
using memory::Revalidation;

// Who is asking: an agent's name, or none for the person at the desktop. The write rules look
// only at whether a name is present; an agent's name goes into the `source` of the notes it
// writes. Operations take it by reference and never keep it.
using Caller = std::optional<std::string>;

// The sending end of the embedding thread's wake-up channel: each call posts one wake-up and
// never blocks. Dropping the last sender lets the thread end at its next wait.
using EmbedSender = std::function<void()>;

// When opening runs the first scan of the cortex. Now: open returns once the index is in step.
// Deferred: open returns at once and the caller runs first_scan, on a thread of its own if it
// likes; until that scan is done every operation that uses the index waits for it.
enum class FirstScan { Now, Deferred };

// What a scan tells about its progress after each run of files it indexed: how many of the
// files it found changed are done, and how many there are. Called on the scanning thread,
// with the index mutex held; it must be quick and must not call the facade.
using ScanProgress = std::function<void(std::size_t done, std::size_t total)>;

// The folder class of a cortex-relative path as the cortex will resolve it: "." components
// are dropped before classifying, so "./memory/a.md" is memory/ like "memory/a.md". Every
// write rule classifies through this; folder_of alone would call "./memory/a.md" a user path
// and let the user write into an agent folder (and an agent into a user folder). Pure.
Folder target_folder(std::string_view rel_path);

class Quorvane {
 public:
  // Opens the folder as a cortex (creating it and its layout folders when missing), opens its
  // index in .quorvane/index.sqlite and rescans the whole cortex. No embedder, no embedding
  // thread, no watcher. Fails with the first failing step's error: Io or InvalidPath for the
  // folder, Sqlite for the index or the rescan's index work (files that cannot be read or
  // indexed do not fail it). Blocks for the whole first scan.
  [[nodiscard]] static Result<std::shared_ptr<Quorvane>> open(const std::filesystem::path& folder);

  // ---- Watching the cortex for changes made by other programs (watcher.cpp).

  // What the program is told after each batch of changes: the cortex-relative paths ("/"
  // separators) that the batch touched and that the index now reflects, in the batch's order.
  // May be empty. Runs on the watcher's debouncer thread, one batch at a time, with no facade
  // lock held; it must not throw. It may drop the Watcher it belongs to, which then stops
  // without joining its own thread and calls it no more. An empty callback is never called:
  // the index is still kept in step.
  using ChangeCallback = std::function<void(std::vector<std::string> paths)>;

  // Attaches a watcher to the cortex root: every folder below it, hidden ones excepted, is
  // watched, and changes are handled 300 ms after a path last changed. Each batch re-indexes
  // the changed paths whose name ends in ".md" (exactly, lower case), lists attachments under
  // assets/ without index work, rescans once when a folder changed or a path vanished, skips
  // hidden paths and other files, and then hands the listed paths to the callback. A batch
  // of lost events (the kernel's queue overflowed) is answered by one rescan and an empty
  // list; a failure of the watcher is ignored. The handler holds a share of the facade until
  // the Watcher is dropped, so keep the Watcher beside the facade, never inside anything the
  // facade owns. Fails with watch::watch_error (Io) when the watcher cannot start; nothing is
  // left running then, and the facade stays usable. Invalid for a null facade. Blocks while
  // the folders are listed.
  [[nodiscard]] static Result<watch::Watcher> watch(const std::shared_ptr<Quorvane>& facade,
                                                    ChangeCallback callback);

  // ---- End of watching.

  // ---- Whether the index is catching up with the notes (indexing.cpp).

  // What the program is told when the index starts or stops catching up with the notes: a
  // rescan of the whole cortex, a batch of the watcher's changes, or an embedding pass with
  // chunks to embed (searches answer meanwhile, from what is indexed so far). True when the
  // first such work starts, false when the last one ends; calls never repeat a value. Runs on
  // the thread of that work, with no facade lock held, one call at a time; it must not throw
  // or call into the facade.
  using IndexingCallback = std::function<void(bool indexing)>;
  // Sets the callback (replacing an earlier one); an empty one tells nobody.
  void on_indexing(IndexingCallback callback);
  // Whether such work runs now.
  bool indexing() const;

  // ---- End of the indexing state.

  Quorvane(const Quorvane&) = delete;
  Quorvane& operator=(const Quorvane&) = delete;
  ~Quorvane();

  // A read-only view of the cortex; its root is the canonical absolute path of the opened
  // folder, fixed for the facade's life. Every change goes through the operations below, which
  // apply the write rules. No lock.
  CortexView cortex() const { return CortexView(cortex_); }

  // ---- Write rules (quorvane.cpp). Checked before any file is touched.

  // The user may write only the User class; refused otherwise with AccessDenied
  // "{folder}/ is managed by your agents; ask an agent to change it". An agent may write only
  // Memory, Decisions and Facts; refused otherwise with AccessDenied "agents can only write to
  // memory/, decisions/ and facts/; the user's own folders are read-only". Callers classify
  // with target_folder: of the file's path, or of a folder's path joined with "x.md".
  [[nodiscard]] static Result<void> require_write(const Caller& caller, Folder folder);

  // The precondition of folder operations: Invalid "not a folder" for an empty path; the
  // write rule for a note inside the folder; the path resolved (its InvalidPath returned);
  // confine_folder's InvalidPath; NotFound with the path unless it is an existing folder
  // (links followed).
  [[nodiscard]] Result<void> require_user_folder(const Caller& caller, std::string_view path) const;

  // InvalidPath "{path} leads outside the cortex" unless the folder path, links followed,
  // stays inside the cortex and outside .quorvane (see Cortex::confine). A missing folder is
  // checked as far as it exists.
  [[nodiscard]] Result<void> confine_folder(std::string_view path) const;

  // ---- Lookups (quorvane.cpp). Each takes the index mutex for its query only.

  // The note whose id or cortex path equals key exactly. NotFound with key when there is none;
  // Sqlite on an index failure.
  [[nodiscard]] Result<index::NoteSummary> find(std::string_view key);

  // The note whose id or path equals text, else the one a wiki link of that name designates
  // (titles before file names, then the smallest path). None when there is none or it is an
  // attachment under assets/. Every caller gets the same answer. Sqlite on an index failure.
  [[nodiscard]] Result<std::optional<index::NoteSummary>> find_note(const Caller& caller,
                                                                    std::string_view text);

  // The cortex's folder tree, from the file system. No lock, no index; never fails.
  std::vector<TreeEntry> tree() const;

  // The first free note path for stem in folder ("" for the root; "untitled" for an empty
  // stem): folder/stem.md, then stem-2.md, stem-3.md, ... Only tests existence; nothing
  // reserves the name. InvalidPath when the folder is refused.
  [[nodiscard]] Result<FreePath> unique_path(std::string_view folder, std::string_view stem) const;

  // The facts whose effective status is "needs-review" (valid facts past their review date),
  // by path. Sqlite on an index failure.
  [[nodiscard]] Result<std::vector<index::NoteSummary>> facts_due();

  // ---- Keeping the index in step with the files (rescan.cpp).

  // Compares the whole cortex with the index: indexes new and changed Markdown files, skips
  // files whose stamp matches, removes notes whose file is gone. Holds the index mutex from
  // reading the stamps to the end of the index work, file reads of changed notes included;
  // indexes in transactions of at most 500 files. Files that cannot be read or indexed are
  // listed in the report's errors; an index failure ends the scan with its Sqlite error
  // (runs committed before stay). Wakes the embedding thread after a successful scan.
  // Waits for a deferred first scan first. progress, when given, hears of each run indexed.
  [[nodiscard]] Result<ScanReport> rescan(const ScanProgress& progress = {});

  // The first scan of a facade opened with FirstScan::Deferred: the rescan above, after which
  // the operations that waited for it go on, also when it failed (they then answer from the
  // index as the failure left it, and a damaged index is rebuilt by the next of them). Run it
  // once; on a facade opened with FirstScan::Now it is a plain rescan. Blocks for the scan.
  [[nodiscard]] Result<ScanReport> first_scan(const ScanProgress& progress = {});


  // ---- Reading and saving notes (notes.cpp).

  // The note whose id or path is text, else the note of that name: its summary, the file's
  // text, whether the caller may change it, tags, backlinks and outgoing links. NotFound with
  // text when there is no such note; AccessDenied "{path} is not a note" for an attachment;
  // NotFound with the path when the file vanished since it was indexed (the index is not
  // repaired here); Sqlite and Io otherwise. The file is read after the index mutex is
  // released.
  [[nodiscard]] Result<NoteView> get_note(const Caller& caller, std::string_view text);

  // Writes text verbatim (no front-matter edit, no time stamp, line endings kept) to the note
  // at path, atomically, creating missing folders, then re-indexes it. Its rename takes the
  // cortex's write lock, so a move's compare-and-swap rewrite never lands over it. A full disk
  // fails with Io "the disk is full (...)" and leaves no temporary file. The write rule comes
  // first; then InvalidPath "{path} is not a .md file" unless the extension is "md" in any
  // ASCII case. A failing re-index is returned although the file is then already written.
  [[nodiscard]] Result<void> save_note(const Caller& caller, std::string_view path,
                                       std::string_view text);

  // Creates a user note named after title in dir ("/" at either end ignored; empty for the
  // root): "dir/name.md", or "dir/name (1).md", "(2)", ... when taken, with the name from
  // file_name(title) ("untitled" when empty). The text is body, else "# " + the trimmed title
  // (numbered like the name) + a blank line; id, created and updated are set in its front
  // matter. Written atomically and indexed. Returns the new note's cortex path. The write
  // rule is checked first; a refused dir gives InvalidPath; a failing re-index is returned
  // although the file is then already written.
  [[nodiscard]] Result<std::string> create_note_from(const Caller& caller, std::string_view dir,
                                                     std::string_view title,
                                                     const std::optional<std::string>& body);

  // ---- Agent memory (memory_notes.cpp).

  // Writes a new memory note under memory/ (or the slugged sub-folder memory.folder names) at
  // a free path from the slug of its title, indexes it and returns its summary. Only an agent
  // may: the user gets AccessDenied "memory/ is managed by your agents; ask an agent to change
  // it". Blank content is Invalid "content is empty". Never overwrites a file. A failure
  // after the write leaves the note on disk.
  [[nodiscard]] Result<index::NoteSummary> write_memory(const Caller& caller, NewMemory memory);

  // ---- Decisions, facts, memory appends, recent notes, the wake-up briefing (decisions.cpp,
  // facts.cpp, memory_notes.cpp).
  //
  // The writing operations below (and write_memory) hold the agent-memory mutex from their
  // first lookup to the end of their re-index, so calls in one process never interleave:
  // two recordings get distinct numbers, and two changes of one note both survive. Another
  // process may still write at the same moment; a new note is therefore created without
  // ever replacing a file (Cortex::create_bytes), moving to the next number or name when its
  // path is taken, and a change of an existing note is a compare-and-swap (rewrite_note), so
  // another program's change of the same note is read again and kept. Checks come first and write nothing; a failure after a write leaves what
  // was written (a new note is then indexed by the watcher or the next rescan). Errors of
  // lookups, reads, writes and the index pass through unchanged. All block for file I/O.

  // Records a numbered decision in decisions/ and returns its summary. The number is one
  // above the highest among the indexed decision notes; the path
  // "decisions/{number:04}-{slug(title)}.md". In order: the user gets AccessDenied
  // "decisions/ is managed by your agents; ask an agent to change it"; a blank title or
  // decision is Invalid "a decision needs a title and the decision itself"; supersedes not in
  // the index is NotFound with its text; a superseded note outside decisions/ is Invalid
  // "{path} is not in decisions/"; with 4294967295 taken, Invalid "no decision number is left
  // after 4294967295". The superseded decision (whatever its status) is marked "superseded".
  [[nodiscard]] Result<index::NoteSummary> record_decision(const Caller& caller,
                                                           const NewDecision& decision);

  // Marks a decision "deprecated" (valid_to today, updated now) and appends a Deprecated
  // section with the reason; returns its summary. The user: AccessDenied as record_decision;
  // an unknown reference: NotFound with it; outside decisions/: Invalid "{path} is not in
  // decisions/"; already superseded or deprecated: Invalid "{path} is already {status}"; a
  // blank reason: Invalid "say why it no longer applies in reason".
  [[nodiscard]] Result<index::NoteSummary> deprecate_decision(const Caller& caller,
                                                              std::string_view reference,
                                                              std::string_view reason);

  // Sets status, superseded_by (new_id) and valid_to (today) in the front matter of the note
  // at path, changing nothing else, writes it back and re-indexes it. Checks neither caller
  // nor folder: its callers have. NotFound with the path when the file is missing.
  [[nodiscard]] Result<void> mark_replaced(std::string_view path, std::string_view new_id,
                                           std::string_view status);

  // Adds a fact note at the first free "{folder}/{slug(title)}.md" ("-2", "-3", ... when
  // taken) and returns its summary. The folder is the corrected fact's folder when
  // superseding, else facts/ with the slugged topic parts; the title the given one when not
  // blank, else title_from(claim). In order: the user gets AccessDenied "facts/ is managed
  // by your agents; ask an agent to change it"; a blank claim or source_ref is Invalid "a
  // fact needs a claim and a source_ref"; supersedes not in the index is NotFound with its
  // text; outside facts/ is Invalid "{path} is not in facts/". The corrected fact (whatever
  // its status) is retired with superseded_by.
  [[nodiscard]] Result<index::NoteSummary> add_fact(const Caller& caller, const NewFact& fact);

  // Records a fact's check. Still true: status "valid", verified today by the agent, log
  // line "confirmed: {evidence}". False with a correction that is not blank: add_fact of the
  // correction (source correction_source when present, else the evidence) superseding it.
  // Otherwise retire_fact with the evidence as reason. Returns the summary of the confirmed,
  // new or retired fact. The user: AccessDenied as add_fact; NotFound; Invalid "{path} is
  // not in facts/"; a retired fact: Invalid "{path} is already retired"; blank evidence:
  // Invalid "say what was checked in evidence"; then add_fact's checks.
  [[nodiscard]] Result<index::NoteSummary> revalidate_fact(const Caller& caller,
                                                           std::string_view reference,
                                                           const Revalidation& check);

  // Retires a fact (status "retired", valid_to today) with the log line "retired: {reason}";
  // a blank reason and an already retired fact are accepted. Returns its summary. The user:
  // AccessDenied as add_fact; NotFound; Invalid "{path} is not in facts/".
  [[nodiscard]] Result<index::NoteSummary> retire_fact(const Caller& caller,
                                                       std::string_view reference,
                                                       std::string_view reason);

  // Appends "### {now} · agent:{name}" and the trimmed content after a blank line at the end
  // of a memory note, sets its updated entry and returns its summary. In order: an unknown
  // reference is NotFound with it; a user note is AccessDenied "{path} is one of the user's
  // own notes; agents can read it but not change it"; a note in decisions/, facts/ or
  // assets/ is Invalid "{path} is in {folder}/, which is never appended to: supersede it
  // instead"; the user gets AccessDenied "memory/ is managed by your agents; ask an agent to
  // change it".
  [[nodiscard]] Result<index::NoteSummary> append_to_note(const Caller& caller,
                                                          std::string_view reference,
                                                          std::string_view content);

  // The most recently updated notes outside assets/, of one folder when given (assets:
  // none): k of them, at least 1 and at most 200 (Index::recent). Holds the index mutex for
  // the query. Sqlite on an index failure.
  [[nodiscard]] Result<std::vector<index::NoteSummary>> recent(std::optional<Folder> folder,
                                                               std::size_t k);

  // The briefing for the start of a session, its four lists taken under one hold of the
  // index mutex so they describe one state of the index: valid facts by path (at most k),
  // accepted decisions by path descending (at most k), recent memories (Index::recent of
  // memory and k), and every due fact. Sqlite on an index failure.
  [[nodiscard]] Result<Briefing> wake_up(std::size_t k);

  // ---- Folders, attachments, note renames and deletions (folders.cpp, attachments.cpp,
  // renames.cpp). Every changing operation checks the write rules before it touches a file.

  // Creates the folder path ("/" at either end ignored) with its missing parents; an existing
  // folder is no error. Returns the trimmed path. Invalid "folder name is empty" when nothing
  // is left; the write rule for a note inside the folder (so the user cannot create memory/,
  // decisions/, facts/ or assets/ nor anything inside them); InvalidPath when the path is
  // refused; Io when the file system fails. The index is not touched.
  [[nodiscard]] Result<std::string> create_folder(const Caller& caller, std::string_view path);

  // Moves the folder path ("/" at either end ignored) into the trash at ".trash/" + path, or
  // ".trash/" + path + " (1)", " (2)", ... when taken; stamps every file it holds with the
  // deletion time and rescans the cortex, so its notes leave the index. Returns the trash path.
  // Errors of require_user_folder first, then Io from the rename; a failing rescan is
  // returned although the folder is then already in the trash.
  [[nodiscard]] Result<std::string> delete_folder(const Caller& caller, std::string_view path);

  // Renames the folder path ("/" at either end ignored) in place to file_name(name), so a "/"
  // in the name never moves it elsewhere, rewriting every link into it; the rename can be
  // undone like a move. A name that changes nothing replies the path with a null undo. Errors
  // of require_user_folder first; Invalid "the name is empty"; the write rule for a note
  // inside the new folder (the user cannot take the agents' top-level names); Invalid
  // "{target} already exists" unless the existing target is this very folder under another
  // letter case; then as relocate (Io "{target} already exists" when another program takes
  // the name after that check). Blocks for reading every note.
  [[nodiscard]] Result<Moved> rename_folder(const Caller& caller, std::string_view path,
                                            std::string_view name);

  // Gives the note at path a new title: its whitespace runs collapse to one space, the title is
  // written into the text (title entry, first level-1 heading, or a new heading) and the note
  // re-indexed, then the file follows the title (follow_title) with the links to the old name
  // and the old title rewritten. The write rule first; InvalidPath "{path} is not a .md file"
  // unless it names a Markdown note; Invalid "the name is empty" (before the file is read);
  // NotFound with the path when it is missing. The title is written compare-and-swap
  // (rewrite_note): a save another program makes meanwhile is retitled, never replaced, and an
  // undo gives the old text back only while the note still holds the retitled text. A failure
  // after the title is written leaves it written. Blocks for reading every note when the file
  // is renamed.
  [[nodiscard]] Result<Moved> rename_note(const Caller& caller, std::string_view path,
                                          std::string_view title);

  // Renames the note at path after the title its text already carries, as rename_note does
  // after writing it; undoing it also gives the text back the title of its old file name.
  // Errors as rename_note, without the title checks.
  [[nodiscard]] Result<Moved> rename_to_title(const Caller& caller, std::string_view path);


  // Moves the Markdown note at path into the trash, under its former folder (".trash/notes/
  // Plan.md", numbered " (1)", " (2)", ... when taken), stamps its deletion time and removes it
  // from the index. Returns the trash path. The write rule first; NotFound with the path when
  // it is missing; InvalidPath "{path} is not a .md file" for anything but a regular file
  // whose name ends in ".md" in any case (a folder is never trashed as a note). An index
  // failure is returned although the note is then already in the trash.
  [[nodiscard]] Result<std::string> delete_note(const Caller& caller, std::string_view path);

  // Stores an attachment the user dropped or pasted under assets/, named by the slug of name's
  // last part ("/" and "\" both separate) with its extension reduced to lower-case ASCII
  // letters and digits: "assets/slug.ext", then "assets/slug-2.ext", "-3", ... when taken by
  // other bytes; a file that already holds exactly these bytes is returned unwritten. Returns
  // the cortex path. Agents get AccessDenied "only the app adds files to assets/"; a name
  // without an extension, or with "md", is Invalid "{name} needs a file extension other than
  // .md"; Io when a file cannot be read or written. No index work.
  [[nodiscard]] Result<std::string> import_asset(const Caller& caller, std::string_view name,
                                                 std::string_view bytes) const;

  // The bytes of any file of the cortex that is not a note. InvalidPath "{path} is a note" for
  // an "md" extension in any case; InvalidPath for a refused path; NotFound with the path
  // when it is missing; Io otherwise.
  [[nodiscard]] Result<std::string> read_asset(std::string_view path) const;

  // The absolute path of a file of the cortex that is not a note, for the system's file
  // opener. InvalidPath as read_asset; NotFound with the path unless it is an existing
  // regular file (links followed).
  [[nodiscard]] Result<std::filesystem::path> asset_path(std::string_view path) const;

  // ---- End of folders, attachments, note renames and deletions.

  // ---- Trash, moves and undo (trash.cpp, moves.cpp).

  // The trash entries: every regular file below .trash/ (hidden folders walked, links not
  // followed) whose name does not begin with "." and whose extension is "md" in any case;
  // newest deletion first, equal seconds by path bytewise. A missing trash lists nothing. Any
  // caller; no lock; never fails.
  std::vector<TrashItem> trash() const;

  // Checks a trash path for the operations below and returns the entry's former path (the
  // trash path without ".trash/"). In order: an agent gets AccessDenied "only you can manage
  // the trash"; a path outside ".trash/" or exactly ".trash/" is InvalidPath "{path} is not in
  // the trash"; a path resolve refuses gives its InvalidPath; anything but an existing
  // regular file (links followed) is NotFound with the path.
  [[nodiscard]] Result<std::string> trashed(const Caller& caller,
                                            std::string_view trash_path) const;

  // Moves a trashed note back to its former path, or "name (1).md", "(2)", ... when that is
  // taken (the name always ends in ".md"; missing folders are created), prunes the trash
  // folders left empty and re-indexes the note. Returns the restored path. Errors of trashed,
  // then the write rule of the former path, then Io (or NotFound) from the move; a failing
  // re-index is returned although the note is then already restored.
  [[nodiscard]] Result<std::string> restore_from_trash(const Caller& caller,
                                                       std::string_view trash_path);

  // Deletes one trashed note for good and prunes the folders left empty. Errors of trashed,
  // then Io when the file cannot be removed.
  [[nodiscard]] Result<void> delete_from_trash(const Caller& caller, std::string_view trash_path);

  // Removes .trash with everything in it, including what the listing does not show, and
  // returns how many entries the listing held. An agent gets AccessDenied "only you can empty
  // the trash"; no trash gives 0; Io when the removal fails (part of it may be gone then).
  [[nodiscard]] Result<std::uint64_t> empty_trash(const Caller& caller);


  // Moves a note or a user folder into the folder destination ("" or "/" for the root; "/"
  // at either end of both ignored), rewriting every link to what moved, and records the move
  // as the one that can be undone. A note: the write rule, NotFound with the path when it is
  // missing, InvalidPath "{path} is not a note" unless its extension is "md" in any case; a
  // folder: require_user_folder. Then the write rule for a note inside the destination;
  // NotFound with the destination unless it is an existing folder; Invalid "a folder can't go
  // inside itself" (whole path parts: "work" may go into "work2"); a move onto its own place
  // replies its path with a null undo and changes nothing; Invalid "{name} already exists in
  // {destination or 'the cortex'}". Then as relocate. Blocks for reading every note.
  [[nodiscard]] Result<Moved> move_path(const Caller& caller, std::string_view path,
                                        std::string_view destination);


  // Undoes the recorded move with this id: writes back the old text of every note that still
  // holds exactly what the move wrote (later edits win), renames the item back and rescans.
  // Invalid "that can no longer be undone" when no record has this id (the record stays);
  // otherwise the record is consumed. Then the write rule of the moved item's path; NotFound
  // with it when it is gone; Invalid "{old path} exists again" when its old place is taken by
  // another file. Its plan goes to the move journal before anything changes, so an undo cut
  // off by a crash is finished by the next open or rescan; "another move is in progress"
  // (Invalid) while another program's move or undo holds the journal. Each note is restored
  // compare-and-swap: a note saved meanwhile keeps its new text. When restoring a note or the
  // rename back fails, the record is put back (unless a newer move replaced it) and the error
  // names the notes already restored, so undoing again finishes the job. The reply's undo is
  // null.
  [[nodiscard]] Result<Moved> undo_move(const Caller& caller, std::uint64_t id);

  // ---- End of trash, moves and undo.

  // ---- Note graph, tags, passages and keyword search (search.cpp). Each holds the index
  // mutex for the whole operation. The caller is accepted like everywhere and changes
  // nothing. Index failures are Sqlite errors; no partial result is returned.

  // The note graph without attachment nodes, from the index's cache when it is current.
  [[nodiscard]] Result<index::Graph> graph(const Caller& caller);

  // The note graph plus a node for every attachment its notes refer to that exists in the
  // cortex, with an edge from each referring note. The nodes are added to a copy; the cached
  // graph never holds them.
  [[nodiscard]] Result<index::Graph> graph_with_assets(const Caller& caller);

  // Every tag of the notes outside assets/ with its number of notes, most used first, then by
  // tag.
  [[nodiscard]] Result<std::vector<index::TagCount>> tags(const Caller& caller);

  // The text of the section of note_id whose heading path equals heading_path exactly, its
  // chunks joined by blank lines and shortened by index::cut to limit_chars. None when the
  // note or the section does not exist or the note lies under assets/.
  [[nodiscard]] Result<std::optional<index::Passage>> passage(const Caller& caller,
                                                              std::string_view note_id,
                                                              std::string_view heading_path,
                                                              std::size_t limit_chars);

  // The keyword search alone (index::keyword_search): the query's words against the
  // full-text index, one hit per note, best first, filtered by min_relevance and cut to the
  // clamped limit.
  [[nodiscard]] Result<std::vector<index::SearchHit>> keyword_search(
      const Caller& caller, const index::SearchQuery& query);

  // ---- End of note graph, tags, passages and keyword search.

  // ---- Embeddings and the ranked search (embedding.cpp, fusion.cpp).

  // Opens the folder as a cortex like open, with the program's embedder (null: embeddings
  // off). With an embedder, its model identity is recorded in the index before the first
  // scan; a new identity discards every stored vector. Fails as open does, and with the
  // Sqlite error of recording the identity. Starts no thread: share the facade, then call
  // start_embedding.
  // With FirstScan::Deferred the scan is left to first_scan (see FirstScan).
  [[nodiscard]] static Result<std::shared_ptr<Quorvane>> open_with(
      const std::filesystem::path& folder, std::shared_ptr<embed::Embedder> embedder,
      FirstScan first_scan = FirstScan::Now);

  // Starts the embedding thread "quorvane-embed" for a facade that has an embedder (else does
  // nothing) and wakes it once. The thread holds only a weak reference and sleeps until woken;
  // it ends once the facade is gone. Calling it again replaces the thread; the old one ends at
  // its next wait. When no thread can be spawned, nothing is reported and no wake-up is ever
  // sent. Never blocks on the thread; call it without holding any facade lock.
  static void start_embedding(const std::shared_ptr<Quorvane>& facade);

  // One embedding pass, run by the embedding thread: embeds every chunk and then every
  // vocabulary term that lacks a vector, 64 at a time, taking the index mutex only to fetch
  // and to store (never while the model runs). The chunks go in order of their token counts,
  // over the whole pending queue, so that each model run holds chunks of like length and
  // little of it is padding. Returns the number of chunk vectors stored; 0 at once without an
  // embedder. The first failure ends the pass (work stored before it stays): the model's or
  // the index's error, or Embedding "expected N vectors, got M". Blocks for the whole pass,
  // including a model download on first use.
  [[nodiscard]] Result<std::uint64_t> embed_pending();

  // The ranked search: the keyword list, and when the embedder answers at once, the semantic
  // list and (with query.expand) the related-term list, fused by reciprocal rank. The
  // question's vectors are computed before the index mutex is taken; a model that is not
  // ready is silently skipped, another embedding failure prints one line on standard error
  // and is skipped too. Returns the hits and the related terms some hit was found through.
  // Index failures are Sqlite errors. The caller does not change the result.
  [[nodiscard]] Result<SearchResults> search_related(const Caller& caller,
                                                     const index::SearchQuery& query);
  // search_related without the related terms.
  [[nodiscard]] Result<std::vector<index::SearchHit>> search(const Caller& caller,
                                                             const index::SearchQuery& query);

  // ---- End of embeddings and the ranked search.

 private:
  // ---- Operations that skip the write rules: the facade's own building blocks, reached from
  // outside only through internal::FacadeInternals (the watcher's handler and tests).
  friend class internal::FacadeInternals;
  friend class internal::IndexingWork;

  // Brings one cortex path in step: a path whose extension is not "md" (any ASCII case) is
  // left alone; an existing file is read (before the index mutex is taken) and indexed; a
  // missing one is removed from the index. Read, index and removal failures are returned and
  // then the embedding thread is not woken; otherwise it is, also when nothing changed.
  [[nodiscard]] Result<void> reindex(std::string_view rel_path);

  // The step both renames share, without checks of its own: the note's file name is made from
  // the title of text (file stem as default), numbered " (1)", " (2)", ... before ".md" when
  // another file holds it, and the note relocated there with old_title and text_before passed
  // on; a name another program takes before the rename is passed over for the next free one.
  // A name that is empty or equals the file stem replies the path with a null undo.
  [[nodiscard]] Result<Moved> follow_title(std::string_view path, std::string_view text,
                                           std::optional<std::string_view> old_title,
                                           std::optional<std::string_view> text_before);

  // Removes the empty folders between a trash path and .trash, deepest first, stopping at the
  // first that is not empty or cannot be removed. .trash itself stays. Never fails.
  void prune_trash(std::string_view trash_path) const;

  // The engine of every move and rename; checks no permissions (its callers do). Renames
  // old_path to new_path on disk, brings the index up to date (a folder by one rescan),
  // rewrites the links of every note that may link to what moved (a note at a time, each
  // written atomically and re-indexed), and stores the undo record, replacing the earlier one.
  // old_title, given by a rename that changed a note's title, is one more name whose links
  // follow; text_before, given by a rename that already rewrote the note, is what an undo
  // writes back into it. Errors before the rename change nothing; the rename never replaces,
  // so a new_path another program took after the caller found it free fails with Io
  // "{new_path} already exists" (code() EEXIST) and nothing changed. After the rename, the item
  // stays at its new place, the notes already rewritten keep their new text, no record is
  // stored, and the error's text names where the item went and every note whose links were
  // already rewritten. Takes the index mutex briefly, and the undo mutex once at the end.
  // text_written, when given, is the text the note held when text_before was made from it:
  // text_before then goes into the undo record only while the note still holds it, so an
  // undo never replaces a save made during the rename with the text from before the rename.
  [[nodiscard]] Result<Moved> relocate(std::string_view old_path, std::string_view new_path,
                                       std::optional<std::string_view> old_title,
                                       std::optional<std::string_view> text_before,
                                       std::optional<std::string_view> text_written = std::nullopt);

  // ---- End of operations that skip the write rules.

  Quorvane(Cortex cortex, std::unique_ptr<index::Index> index,
           std::shared_ptr<embed::Embedder> embedder);

  // The one place a facade is built: shares it and runs the first rescan. Opening with an
  // embedder (and what must happen around the rescan for it) extends this.
  [[nodiscard]] static Result<std::shared_ptr<Quorvane>> assemble(
      Cortex cortex, std::unique_ptr<index::Index> index,
      std::shared_ptr<embed::Embedder> embedder, FirstScan first_scan);

  // The pending queue of an embedding pass: every chunk without a vector, by token count (ties
  // by id). Reads the pending texts kEmbedBatch at a time under the index mutex and counts
  // their tokens without it; keeps no text. Fails with the index's or the embedder's error
  // (counting loads the model). REQUIRES: an embedder.
  [[nodiscard]] Result<std::vector<internal::QueuedChunk>> embedding_queue();

  // Posts one wake-up to the embedding thread when a sender is stored; does nothing without
  // one. Never blocks, never fails. Takes embed_requests_mutex_: the caller must not hold the
  // index mutex.
  void request_embedding();

  // A note's text as it was read and as it was written by rewrite_note.
  struct Rewritten {
    std::string before;
    std::string after;
  };
  using TextEdit = std::function<Result<std::string>(const std::string& text)>;

  // Replaces the note at path with what edit makes of its text, as a compare-and-swap: the
  // new text is written only while the file still holds the text it was made from (compared
  // under the cortex's write lock, which every write of our programs takes), and a note that
  // another program or editor saved meanwhile is read again and edit runs on its new text, so
  // no save is ever replaced by text computed from an older one. NotFound with the path when
  // the file is missing (or vanishes meanwhile); edit's own error ends it with nothing
  // written; Invalid "{path} kept changing while it was being updated; try again" when it
  // changed under every one of many attempts; write errors as Cortex::write_bytes. Blocks for
  // file I/O; no facade lock is taken.
  [[nodiscard]] Result<Rewritten> rewrite_note(std::string_view path, const TextEdit& edit);

  // The bodies of the agent-memory operations that others call too. REQUIRES:
  // memory_writes_mutex_ held.
  [[nodiscard]] Result<void> mark_replaced_locked(std::string_view path, std::string_view new_id,
                                                  std::string_view status);
  [[nodiscard]] Result<index::NoteSummary> add_fact_locked(const Caller& caller,
                                                           const NewFact& fact);
  [[nodiscard]] Result<index::NoteSummary> retire_fact_locked(const Caller& caller,
                                                              std::string_view reference,
                                                              std::string_view reason);
  // Creates text as a new note at the first free path for stem in folder ("untitled" for an
  // empty stem; "-2", "-3", ... when taken), moving on to the next name whenever another
  // writer takes the chosen one first. Never replaces a file. Returns the cortex path.
  [[nodiscard]] Result<std::string> create_at_free_path(std::string_view folder,
                                                        std::string_view stem,
                                                        std::string_view text);

  // Runs f(Index&) with the index mutex held and returns its result, a Result. An index found
  // damaged by an earlier operation is first replaced and rebuilt from the notes (the
  // rebuild's error is returned instead when it fails); a result that reports damage marks
  // the index for that rebuild. So one operation fails on a damaged index and the next runs
  // on a rebuilt one; others wait on the index mutex meanwhile.
  template <class F>
  auto with_index(F&& f) -> std::invoke_result_t<F, index::Index&> {
    wait_for_first_scan();
    return with_index_now(std::forward<F>(f));
  }

  // with_index without waiting for a deferred first scan: for that scan itself.
  template <class F>
  auto with_index_now(F&& f) -> std::invoke_result_t<F, index::Index&> {
    std::unique_lock lock(index_mutex_);
    bool rebuilt = false;
    if (index_damage_) {
      if (auto repaired = rebuild_index(); !repaired) {
        return std::unexpected(std::move(repaired).error());
      }
      rebuilt = true;
    }
    auto result = f(*index_);
    // An index opened for reading only on a full disk is opened again for writing at the
    // first write that needs it; while the disk stays full, the write fails saying so.
    if (!result && refused_as_read_only(result.error())) {
      auto reopened = reopen_for_writing();
      if (!reopened) {
        result = std::unexpected(std::move(reopened).error());
      } else {
        result = f(*index_);
      }
    }
    if (!result && is_index_damage(result.error())) index_damage_ = result.error();
    lock.unlock();
    if (rebuilt) request_embedding();
    return result;
  }

  // Finishes a move or an undo that a crash cut off (moves.cpp, design notes 6 and 8): when
  // .quorvane holds a move journal that no running program holds, a move's rename is done if
  // still undone and the listed notes that still hold their planned text are rewritten; an
  // undo's notes that still hold the moved text get their old text back, then the item goes
  // back. Every rewrite is compare-and-swap. Removes the journal and prints one line. Nothing when there is none. On a failure the journal stays for the next attempt.
  // Does no index work; a rescan afterwards brings the index in step.
  [[nodiscard]] Result<void> finish_interrupted_move();
  // finish_interrupted_move, with a failure reported on standard error (one line) instead.
  void finish_move_or_report();

  // The keyword list of a search, found on a reader (see readers below) so that the index mutex
  // is not held for it; none when no reader could be had or the reader failed, and the caller
  // then finds the list under the index mutex, where a failure is seen and handled as usual.
  std::optional<std::vector<index::SearchHit>> keyword_list_on_reader(
      const index::SearchQuery& query);

  // index::Index::is_damage, for the template above.
  static bool is_index_damage(const Error& error);
  // Whether the index was opened for reading only on a full disk and the error is its refusal
  // to write. REQUIRES: index_mutex_ held.
  bool refused_as_read_only(const Error& error) const;
  // Opens the index file again for writing in place of one opened for reading only on a full
  // disk; the disk-full error when it still is. REQUIRES: index_mutex_ held.
  [[nodiscard]] Result<void> reopen_for_writing();
  // Replaces the damaged index with an empty one and fills it from the notes, as the first
  // scan does. REQUIRES: index_mutex_ held and index_damage_ set.
  [[nodiscard]] Result<void> rebuild_index();
  // The first steps on a fresh facade: the embedder's identity, then (FirstScan::Now) the
  // first scan.
  [[nodiscard]] Result<void> prepare_index(FirstScan first_scan);
  // The body of rescan, without waiting for a deferred first scan.
  [[nodiscard]] Result<ScanReport> scan_cortex(const ScanProgress& progress);
  // Returns once no deferred first scan is pending. Never blocks after the first scan.
  void wait_for_first_scan();
  // Rebuilds the index now when an operation found it damaged; nothing otherwise.
  [[nodiscard]] Result<void> repair_index();
  // The scan of rescan over these note files, without the listing and the wake-up; the first
  // form lists the cortex itself. REQUIRES: index_mutex_ held, ix is *index_.
  [[nodiscard]] Result<void> scan_locked(index::Index& ix,
                                         const std::vector<Cortex::ListedNote>& files,
                                         ScanReport& report, const ScanProgress& progress = {});
  [[nodiscard]] Result<void> scan_locked(index::Index& ix, ScanReport& report);
  // .quorvane/index.sqlite of this cortex.
  std::string index_path() const;

  // Constant after construction.
  const Cortex cortex_;

  // Set while a deferred first scan is pending; cleared once, by first_scan. The mutex and
  // condition are only for waiting; the flag is read without them first.
  std::atomic<bool> first_scan_pending_{false};
  std::mutex first_scan_mutex_;
  std::condition_variable first_scan_done_;

  std::mutex index_mutex_;
  // Every read or write of the index database and its caches happens under index_mutex_.
  // Null only after a rebuild failed to open a new file; index_damage_ is still set then.
  std::unique_ptr<index::Index> index_;
  // The damage an operation found, until the index is rebuilt. REQUIRES: index_mutex_ held.
  std::optional<Error> index_damage_;

  // Null when embeddings are switched off. Never changes.
  const std::shared_ptr<embed::Embedder> embedder_;

  // Further Index objects on the index file, for the keyword lists of searches, each used by
  // one search at a time without the index mutex: a slow question then holds up neither the
  // other searches nor the writes. Opened when first needed, at most kMaxSearchReaders. A
  // rebuild of the index moves to a new generation; readers of an older one (still on the
  // file moved aside) are closed as they come back. Taken after the index mutex when both
  // are held, never before it.
  static constexpr std::size_t kMaxSearchReaders = 3;
  std::mutex readers_mutex_;
  std::condition_variable reader_returned_;
  std::vector<std::unique_ptr<index::Index>> free_readers_;  // REQUIRES: readers_mutex_ held.
  std::size_t readers_out_ = 0;         // Open and in use. REQUIRES: readers_mutex_ held.
  std::uint64_t readers_generation_ = 0;  // REQUIRES: readers_mutex_ held.

  // Serialises the agent-memory writes (write_memory, decisions, facts, appends) from their
  // first lookup to the end of their re-index. Always taken before the index mutex, never
  // while holding it.
  std::mutex memory_writes_mutex_;

  std::mutex embed_requests_mutex_;
  // Absent until the embedding thread starts; replaced when it starts again.
  // REQUIRES: embed_requests_mutex_ held.
  std::optional<EmbedSender> embed_requests_;

  // Held for the whole of each relocate (moves.cpp, design note 5).
  std::mutex moves_mutex_;

  std::mutex last_move_mutex_;
  // The latest move, for one undo. REQUIRES: last_move_mutex_ held.
  std::optional<Undo> last_move_;

  // Starts at 1; each recorded move takes its value and increments it.
  std::atomic<std::uint64_t> next_undo_id_{1};

  // ---- Indexing state (indexing.cpp). A leaf lock: the callback is called under it, so that
  // its calls keep the order of the changes, and it only queues work for others.
  mutable std::mutex indexing_mutex_;
  int indexing_work_ = 0;               // REQUIRES: indexing_mutex_ held
  IndexingCallback indexing_callback_;  // REQUIRES: indexing_mutex_ held

  // ---- Embedding thread (embedding.cpp).
  // The running embedding thread, set with embed_requests_ by start_embedding. Declared last
  // so it is destroyed first: its handle closes the channel and waits for the thread to end,
  // unless the facade dies on that very thread, which then must not wait for itself.
  // REQUIRES: embed_requests_mutex_ held (the destructor needs no lock).
  std::shared_ptr<internal::EmbedWorker> embed_worker_;
};

}  // namespace quorvane
