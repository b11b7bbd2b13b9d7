// quorvane-bench: measures the core library the way its users feel it, against physical
// limits and against the tools a user would pick instead, and prints one table per cortex
// size. Every goal is a ratio against a baseline measured in the same run, or a limit that a
// baseline of the same run shows to be within reach, because the machines here are shared and
// noisy.
//
//   quorvane-bench run --sizes N[,N...] --data DIR --corpus PROGRAM --results DIR
//                      [--model DIR] [--only embedding]
//   quorvane-bench WORKER ARGS...      (one measured operation; see workers.cpp)
//
// --data holds the generated corpora (kept between runs; a corpus is generated once per size)
// and the baselines' scratch files. --model names a folder holding "onnx/model.onnx" and
// "tokenizer.json" of the production model's shape; without it the embedding figure is left
// out. The table of each size is written to --results as n<N>.json. With --only embedding,
// the embedding figures alone are printed (and nothing written).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench/bench_support.h"
#include "bench/workers.h"
#include "core/util/thread_priority.h"

namespace quorvane::bench {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// Ends the whole program with status 1, so callers need no error path of their own. Because it
// never returns, the code after a check may use the checked value at once, as run_worker_child
// does with *child.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "quorvane-bench: %s\n", what.c_str());
  std::exit(1);
}

// Filled once by parse and only read afterwards. Sizes keep the order of the command line, and an
// absent model makes embedding return no rows rather than fail.
struct Options {
  std::vector<std::size_t> sizes;
  fs::path data;
  fs::path corpus;
  fs::path results;
  std::optional<fs::path> model;
  bool embedding_only = false;
  // The cold-open rows alone, for checking the first index build quickly.
  bool cold_open_only = false;
};

// What the goal of a row asks, and whether this run meets it.
enum class Status { Met, NotMet, Info, OtherSize };

// One line of the table. The figures are kept as finished text because unit and precision differ
// from row to row. Rows are built by position, from figure through detail, so a field added or
// moved here shifts the meaning of each braced initialiser below.
struct Row {
  std::string figure;
  std::string ours;
  std::string baseline;
  std::string ratio;
  std::string goal;
  Status status = Status::Info;
  std::string spread;
  // The raw samples or worker report behind the texts. It goes to the results file and not to the
  // printed table; the cold-open mode of run also reads it back to print each run's own ratio.
  json detail;
};

std::string status_text(Status s) {
  // There is no default case, so a compiler that checks enum switches can point here when a status
  // is added. The return after the switch only serves values outside the enum.
  switch (s) {
    case Status::Met:
      return "met";
    case Status::NotMet:
      return "NOT MET";
    case Status::Info:
      return "-";
    case Status::OtherSize:
      return "(other N)";
  }
  return "";
}

// A goal stated for one cortex size is judged at that size and above; at smaller sizes the
// row shows the figure without a verdict.
Status judge(bool met, std::size_t n, std::size_t goal_n) {
  // The size is tested before the result: with a goal for 100 000 notes, a run of 10 000 shows
  // "(other N)" whether or not the limit holds. A goal_n of 0 gives a verdict at any size.
  if (n < goal_n) return Status::OtherSize;
  return met ? Status::Met : Status::NotMet;
}

// Takes milliseconds. Small values keep two decimals, so 9.87 prints as "9.87 ms" and 12.34 as
// "12.3 ms".
std::string ms(double v) {
  return v < 10 ? fmt::format("{:.2f} ms", v) : fmt::format("{:.1f} ms", v);
}
// Takes seconds, unlike ms: 0.25 prints as "250 ms" and 1.5 as "1.50 s".
std::string secs(double v) {
  return v < 1 ? fmt::format("{:.0f} ms", v * 1000) : fmt::format("{:.2f} s", v);
}
// Takes KiB, so callers that hold bytes divide by 1024 first. The memory goals divide the same
// way, which keeps the printed figure and the verdict in one unit: 204 800 KiB is 200.0 in both.
std::string mib(double kib) { return fmt::format("{:.1f} MB", kib / 1024.0); }
// A spread of 0.10 prints as ±5%. The sign is two bytes long in UTF-8, which does no harm to the
// table because spread is its last column and is not padded.
std::string pct(double f) { return fmt::format("±{:.0f}%", f * 50.0); }  // half the range
// The median, then the 99th percentile, both from samples in milliseconds; this is the "p50/p99"
// that the row titles announce.
std::string lat(const std::vector<double>& s) {
  return fmt::format("{} / {}", ms(median(s)), ms(quantile(s, 0.99)));
}
std::string times(double r) { return fmt::format("{:.2f}x", r); }

// Throws the JSON library's type error if the value is not an array of numbers. Neither run nor
// main catches it, so a worker report of another shape ends the program.
std::vector<double> doubles(const json& j) { return j.get<std::vector<double>>(); }

// The program itself, for running workers.
std::string self_exe() {
  // Linux keeps this link to the running executable, so workers start from the same binary
  // whatever the current folder or PATH is.
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) die("cannot find the program's own path");
  return p.string();
}

// Starts this same program again with a worker's name and arguments, and returns the JSON it
// printed. A process of its own gives each operation its own wall time and peak memory, which the
// caller gets through result. args must hold at least the worker's name, since the error messages
// use it.
json run_worker_child(const std::vector<std::string>& args, ChildResult* result = nullptr) {
  std::vector<std::string> argv = {self_exe()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto child = run_child(argv);
  if (!child) die("cannot start a worker");
  if (child->exit_code != 0) die(fmt::format("worker {} failed", args.front()));
  // Finds where the last line starts. The search begins at the second last character to step over
  // the final newline: in "log\n{}\n" it starts at index 5, finds the newline at 3 and keeps
  // "{}\n". Output without an earlier newline is taken whole.
  const auto nl = child->out.find_last_of('\n', child->out.size() >= 2 ? child->out.size() - 2 : 0);
  const std::string last = nl == std::string::npos ? child->out : child->out.substr(nl + 1);
  // With exceptions turned off, bad JSON comes back as a discarded value, so the failure can be
  // reported with the worker's name.
  json j = json::parse(last, nullptr, false);
  if (j.is_discarded()) die(fmt::format("worker {} printed no result", args.front()));
  if (result) *result = *child;
  return j;
}

// Progress goes to stderr, which keeps stdout to the tables when it is redirected.
void note(const std::string& line) {
  std::fprintf(stderr, "bench: %s\n", line.c_str());
  std::fflush(stderr);
}

// The corpus of n notes, generated once and kept. The files are dated at least 2 seconds
// before any open, so that the first scan stamps them all, as it would for notes a person
// wrote earlier.
fs::path ensure_corpus(const Options& o, std::size_t n, std::string_view name = "corpus") {
  const fs::path dir = o.data / fmt::format("{}-{}", name, n);
  // Written only after the generator has succeeded. A folder without it is taken for a generation
  // that was cut short, and is removed and made again from the start.
  const fs::path marker = dir / ".bench-complete";
  if (!fs::exists(marker)) {
    note(fmt::format("generating a corpus of {} notes in {}", n, dir.string()));
    remove_all_or_die(dir);
    fs::create_directories(o.data);
    auto child = run_child({o.corpus.string(), std::to_string(n), dir.string()}, true);
    if (!child || child->exit_code != 0) die("the corpus generator failed");
    std::ofstream(marker) << "complete\n";
    // Gives the 2 seconds named above plus a small margin. Only a fresh corpus needs the wait, so
    // a kept one skips it.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  }
  // Leftovers of an interrupted run.
  remove_all_or_die(dir / ".quorvane");
  remove_all_or_die(dir / ".trash");
  remove_all_or_die(dir / "bench-save");
  remove_all_or_die(dir / ".bench-base");
  return dir;
}

// ---- The figures.

void cold_open(const Options& o, const fs::path& dir, std::size_t n, int runs,
               std::vector<Row>& rows) {
  // Ours and the baseline take turns inside each round, so a change in the load of the machine
  // tends to touch both sides of the ratio. The medians then damp a single slow round.
  note("cold open");
  std::vector<double> ours_s, base_s, ours_kib, base_kib, ours_bytes, base_bytes;
  const fs::path base_db = o.data / fmt::format("fts-baseline-{}.sqlite", n);
  for (int r = 0; r < runs; ++r) {
    // Without this, rounds after the first would open an existing index instead of building one.
    // The index of the last round is left in place on purpose of the order in run: reopen needs
    // it.
    remove_all_or_die(dir / ".quorvane");
    ChildResult child;
    json ours = run_worker_child({"open", dir.string()}, &child);
    ours_s.push_back(ours["seconds"].get<double>());
    ours_kib.push_back(static_cast<double>(child.maxrss_kib));
    // The size has to be read here, before the next round removes the folder. The peak memory is
    // also taken before child is filled again by the baseline's worker.
    ours_bytes.push_back(static_cast<double>(tree_bytes(dir / ".quorvane")));

    remove_all_or_die(base_db);
    // SQLite keeps its rollback journal beside the database under this name. One left by an
    // interrupted run could be applied to the new database, so both go together.
    remove_all_or_die(base_db.string() + "-journal");
    json base = run_worker_child({"fts", dir.string(), base_db.string()}, &child);
    base_s.push_back(base["seconds"].get<double>());
    base_kib.push_back(static_cast<double>(child.maxrss_kib));
    base_bytes.push_back(static_cast<double>(tree_bytes(base_db)));
  }
  remove_all_or_die(base_db);
  // Medians of the rounds. With 30 s for ours and 12 s for the baseline, the ratio is 2.50x and
  // the goal of 3x is met.
  const double t = median(ours_s), b = median(base_s);
  const double nd = static_cast<double>(n);
  rows.push_back({"cold open: time (embeddings off)",
                  fmt::format("{} ({:.0f} notes/s)", secs(t), nd / t),
                  fmt::format("{} ({:.0f} notes/s)", secs(b), nd / b),
                  times(t / b),
                  "<= 3x",
                  judge(t / b <= 3.0, n, 10000),
                  pct(spread(ours_s)),
                  {{"ours_s", ours_s}, {"baseline_s", base_s}}});
  // The same samples seen as a rate, so the ratio is turned over: b / t above 1 means ours is the
  // faster. The limit is a fixed rate for one size, hence a verdict at exactly 10 000 notes and
  // none at larger sizes: 10 000 notes in 4 s are 2500/s.
  rows.push_back({"cold open: notes per second",
                  fmt::format("{:.0f} notes/s", nd / t),
                  fmt::format("{:.0f} notes/s", nd / b),
                  times(b / t),
                  ">= 2000/s at 10 000",
                  n == 10000 ? judge(nd / t >= 2000.0, n, 10000) : Status::OtherSize,
                  pct(spread(ours_s)),
                  {}});
  // The ratio to the baseline is shown for comparison only; the verdict rests on the fixed limit,
  // from 100 000 notes up.
  const double m = median(ours_kib), mb = median(base_kib);
  rows.push_back({"cold open: peak memory",
                  mib(m),
                  mib(mb),
                  times(m / mb),
                  "< 200 MB",
                  judge(m / 1024.0 < 200.0, n, 100000),
                  pct(spread(ours_kib)),
                  {{"ours_kib", ours_kib}, {"baseline_kib", base_kib}}});
  // These samples are bytes, so they are divided by 1024 before mib. The detail holds the two
  // medians, not the single samples as in the rows above.
  const double ib = median(ours_bytes), bb = median(base_bytes);
  rows.push_back({"cold open: index size",
                  mib(ib / 1024),
                  mib(bb / 1024),
                  times(ib / bb),
                  "",
                  Status::Info,
                  "",
                  {{"ours_bytes", ib}, {"baseline_bytes", bb}}});
}

// Must run after cold_open, which leaves a finished index behind. Nothing here removes or rebuilds
// it, so each round opens the unchanged cortex again.
void reopen(const fs::path& dir, std::size_t n, int runs, std::vector<Row>& rows) {
  note("reopen");
  // Both are timed from starting their process to its end.
  std::vector<double> ours_s, walk_s, read_bytes;
  for (int r = 0; r < runs; ++r) {
    ChildResult child;
    json ours = run_worker_child({"open", dir.string()}, &child);
    ours_s.push_back(child.wall_seconds);
    read_bytes.push_back(ours["read_bytes"].get<double>());
    // Asking for modification time and size makes find look up each entry's metadata instead of
    // only listing names. The doubled backslash hands find the two characters \n, which it turns
    // into a line end itself.
    auto walk = run_child({"find", dir.string(), "-printf", "%T@ %s\\n"}, true);
    if (!walk || walk->exit_code != 0) die("find failed");
    walk_s.push_back(walk->wall_seconds);
  }
  // These are wall times of whole processes, not the "seconds" the worker reports, so that both
  // sides include their start. A reopen of 0.30 s against a walk of 0.20 s gives 1.50x.
  const double t = median(ours_s), b = median(walk_s);
  rows.push_back({"reopen, unchanged cortex (with process start)",
                  secs(t),
                  secs(b) + " (find)",
                  times(t / b),
                  "<= 2x",
                  judge(t / b <= 2.0, n, 100000),
                  pct(spread(ours_s)),
                  {{"ours_s", ours_s}, {"walk_s", walk_s}, {"read_bytes", read_bytes}}});
  rows.push_back({"reopen: bytes read (index and files)",
                  mib(median(read_bytes) / 1024),
                  "",
                  "",
                  "",
                  Status::Info,
                  "",
                  {}});
}

// Returns the three-word question, for the fused search.
// Also gives that question's keyword p99 at limit 20 in ms.
std::string keyword_search(const fs::path& dir, std::size_t n, std::vector<Row>& rows,
                           double& three_p99) {
  note("keyword search");
  // One worker measures all the questions, the agreement check and ripgrep, so the sections below
  // read different parts of a single report.
  json r = run_worker_child({"search", dir.string(), "300"});
  std::string three;
  for (const json& q : r["queries"]) {
    const auto ours = doubles(q["ours_ms"]), direct = doubles(q["direct_ms"]);
    // Compares tail with tail: 12 ms against 10 ms gives 1.20x, just within the general goal.
    const double ratio = quantile(ours, 0.99) / quantile(direct, 0.99);
    const std::string cls = q["class"].get<std::string>();
    // Keeps the question and its p99 for the fused search in vectors. There is no continue here,
    // so the question still gets its own row below. If the report has no such entry, the text
    // stays empty and three_p99 keeps the caller's value.
    if (cls == "three words" && q["limit"] == 20) {
      three = q["text"].get<std::string>();
      three_p99 = quantile(ours, 0.99);
    }
    // A common word or two at the limit people search with waits no longer than a frame or
    // two: at most 10 ms at 10 000 notes and 30 ms at 100 000, however many chunks match. The
    // other rows hold the search to the one ranked statement over every match.
    // A question of 64 different words (4 KB, the longest a search takes) costs about what
    // its words' matches do, at most 30 ms at 10 000 notes.
    if (cls == "64 words" && q["limit"] == 20) {
      // Held to a fixed time and only at exactly 10 000 notes; the ratio to the single statement
      // is printed but does not decide.
      const double p99 = quantile(ours, 0.99);
      rows.push_back(
          {fmt::format("keyword search p50/p99, {}, limit {}", cls, q["limit"].get<int>()),
           lat(ours), lat(direct) + " (one statement)", times(ratio), "p99 <= 30 ms at 10 000",
           n == 10000 ? judge(p99 <= 30.0, n, 10000) : Status::OtherSize, pct(spread(ours)), q});
      continue;
    }
    if ((cls == "common word" || cls == "two words") && q["limit"] == 20) {
      const double p99 = quantile(ours, 0.99);
      // The limit changes in one step at 100 000 notes: a cortex of 50 000 is still held to 10 ms,
      // and one below 10 000 gets no verdict.
      const bool large = n >= 100000;
      rows.push_back(
          {fmt::format("keyword search p50/p99, {}, limit {}", cls, q["limit"].get<int>()),
           lat(ours), lat(direct) + " (one statement)", times(ratio),
           large ? "p99 <= 30 ms" : "p99 <= 10 ms",
           judge(p99 <= (large ? 30.0 : 10.0), n, 10000), pct(spread(ours)), q});
      continue;
    }
    // Questions not handled above land here, including common words at a limit other than 20. The
    // goal is a ratio, so it passes 0 to judge and gets a verdict at every size.
    rows.push_back({fmt::format("keyword search p50/p99, {}, limit {}", cls, q["limit"].get<int>()),
                    lat(ours), lat(direct) + " (one statement)", times(ratio), "p99 <= 1.2x",
                    judge(ratio <= 1.2, n, 0), pct(spread(ours)), q});
  }
  // Choosing a common word's best chunks without ranking every match must give exactly the
  // one ranked statement's list.
  const json& a = r["agreement"];
  // The verdict compares the two counts and not the printed percentage, which is rounded. With
  // nothing compared, the row shows 0 % and counts as not met, and the max below keeps the
  // division away from zero.
  const std::size_t compared = a["compared"].get<std::size_t>();
  const std::size_t identical = a["identical"].get<std::size_t>();
  rows.push_back({fmt::format("keyword lists identical to the one statement ({} random questions, "
                              "{} of them over 2 000 matches)",
                              compared, a["over_2000_matches"].get<std::size_t>()),
                  fmt::format("{:.0f} %", 100.0 * static_cast<double>(identical) /
                                              static_cast<double>(std::max<std::size_t>(compared, 1))),
                  "",
                  "",
                  "100 %",
                  compared > 0 && identical == compared ? Status::Met : Status::NotMet,
                  "",
                  a});
  // The typical cost of starting ripgrep, taken once and subtracted from each class's median
  // below.
  const double rg_start = median(doubles(r["rg_start_ms"]));
  // Pairs each ripgrep class with our samples for the same class at limit 20, looked up in the
  // queries of the same report.
  for (const json& g : r["rg"]) {
    const std::string cls = g["class"].get<std::string>();
    std::vector<double> ours;
    for (const json& q : r["queries"])
      if (q["class"] == cls && q["limit"] == 20) ours = doubles(q["ours_ms"]);
    // Neither side counts a process start: ripgrep's is measured apart and taken off.
    const auto rg = doubles(g["ms"]);
    // Both numbers are medians of noisy samples, so the difference could fall below zero for a
    // very quick search; it is cut off at 0. For example, 45 ms with a 5 ms start leaves 40 ms,
    // which against 2 ms of ours is 20x.
    const double rg_search = std::max(median(rg) - rg_start, 0.0);
    const double faster = rg_search / median(ours);
    // Only these two classes carry a goal. The others show their factor with an empty goal and no
    // verdict.
    const bool judged = cls == "rare word" || cls == "three words";
    rows.push_back({fmt::format("keyword search vs ripgrep, {}", cls), ms(median(ours)),
                    fmt::format("{} (rg, less {} start)", ms(rg_search), ms(rg_start)),
                    fmt::format("{:.0f}x faster", faster), judged ? ">= 20x faster" : "",
                    judged ? judge(faster >= 20.0, n, 100000) : Status::Info, pct(spread(rg)), g});
  }
  return three;
}

// Times the way from saving a note to finding its new word. The goal is a fixed time, because that
// is what a user waits for; the durable write beside it shows how much of that time the disk alone
// accounts for.
void save_and_find(const fs::path& dir, std::size_t n, std::vector<Row>& rows) {
  note("save and find");
  json r = run_worker_child({"save", dir.string(), "200"});
  const auto ours = doubles(r["ours_ms"]), base = doubles(r["base_ms"]);
  const double p99 = quantile(ours, 0.99);
  rows.push_back({"save a note + find its new word p50/p99", lat(ours),
                  lat(base) + " (durable write)", times(p99 / quantile(base, 0.99)), "p99 < 20 ms",
                  judge(p99 < 20.0, n, 100000), pct(spread(ours)), r});
}

// Needs the question and p99 that keyword_search found, since the fused search is judged against
// its two parts. The compact and the float side run in separate workers, so the memory of the
// float side does not enter the figure for a searching process.
void vectors(const fs::path& dir, std::size_t n, const std::string& question, double keyword_p99,
             std::vector<Row>& rows) {
  note("vectors");
  ChildResult child;
  json r = run_worker_child({"vectors", dir.string(), question, "40"}, &child);
  note("vectors, float side");
  // Called without a result pointer, so child still describes the first worker when the memory row
  // reads it further down.
  json f = run_worker_child({"vectors-float", dir.string(), "40"});
  const auto scan = doubles(f["scan_ms"]), floor = doubles(f["floor_ms"]);
  const auto floor_all = doubles(f["floor_all_ms"]);
  const auto scan_rows = f["scan_rows"].get<std::size_t>();
  const auto chunks = r["chunks"].get<std::size_t>();
  const double p99 = quantile(scan, 0.99);
  // Judged by the number of rows scanned instead of the number of notes, as the cost of this scan
  // follows the vectors it reads. The ratio compares medians, while the goal is a fixed p99.
  rows.push_back({fmt::format("vector scan p50/p99, {} x 384 floats, 1 core", scan_rows),
                  lat(scan),
                  ms(median(floor)) + " (memory read)",
                  times(median(scan) / median(floor)),
                  "p99 < 30 ms",
                  judge(p99 < 30.0, scan_rows, 100000),
                  pct(spread(scan)),
                  {{"scan_ms", scan}, {"floor_ms", floor}}});
  const auto semantic = doubles(r["semantic_ms"]), fused = doubles(r["fused_ms"]);
  // The tail of the search is set against the median time of reading all the floats: with a read
  // of 20 ms, a p99 of up to 30 ms meets the goal.
  const double semantic_p99 = quantile(semantic, 0.99);
  const double read_all = median(floor_all);
  rows.push_back({fmt::format("semantic search p50/p99, all {} chunks", chunks),
                  lat(semantic),
                  ms(read_all) + " (float read)",
                  times(semantic_p99 / read_all),
                  "p99 <= 1.5x",
                  judge(semantic_p99 <= 1.5 * read_all, n, 100000),
                  pct(spread(semantic)),
                  {{"semantic_ms", semantic}, {"floor_all_ms", floor_all}}});
  // The semantic lists of the compact scan against those of a scan over every float.
  const json& ours = r["lists"];
  const json& floats = f["lists"];
  std::size_t same = 0;
  // Compares position by position, so both workers must answer the same questions in the same
  // order. Two lists are equal only if they hold the same entries in the same order; the shorter
  // report sets how many are compared.
  for (std::size_t i = 0; i < ours.size() && i < floats.size(); ++i) same += ours[i] == floats[i];
  const std::size_t compared = std::min(ours.size(), floats.size());
  const double agreement = compared == 0 ? 0.0 : 100.0 * static_cast<double>(same) / compared;
  // The percentage is rounded, so 399 of 400 would print as 100 %. The verdict therefore asks for
  // equal counts, and for at least one comparison.
  rows.push_back({fmt::format("semantic lists identical to the float scan ({} questions)", compared),
                  fmt::format("{:.0f} %", agreement),
                  "",
                  "",
                  "100 %",
                  compared > 0 && same == compared ? Status::Met : Status::NotMet,
                  "",
                  {{"identical", same}, {"compared", compared}}});
  const double fused_p99 = quantile(fused, 0.99);
  // The budget is the sum of the two p99s, the keyword one measured earlier in another process for
  // the same question. With 20 ms and 6 ms the sum is 26 ms, and a fused p99 of up to 39 ms
  // passes.
  const double parts = semantic_p99 + keyword_p99;
  rows.push_back({fmt::format("fused search p50/p99, \"{}\"", question),
                  lat(fused),
                  fmt::format("{} (semantic + keyword p99)", ms(parts)),
                  times(fused_p99 / parts),
                  "p99 <= 1.5x",
                  judge(fused_p99 <= 1.5 * parts, n, 100000),
                  pct(spread(fused)),
                  {{"fused_ms", fused}, {"keyword_p99_ms", keyword_p99}}});
  const auto after_save = doubles(r["after_save_ms"]);
  const auto after_vectors = doubles(r["after_vectors_ms"]);
  // The slower of the two cases decides, so neither can hide behind the other: medians of 21 ms
  // and 23 ms against a warm 20 ms give 1.15x.
  const double first = std::max(median(after_save), median(after_vectors));
  const double warm = median(semantic);
  rows.push_back({"first semantic search after a save / after its vectors",
                  ms(median(after_save)) + " / " + ms(median(after_vectors)),
                  ms(warm) + " (warm search)",
                  times(first / warm),
                  "<= 1.2x",
                  judge(first <= 1.2 * warm, n, 100000),
                  pct(std::max(spread(after_save), spread(after_vectors))),
                  {{"after_save_ms", after_save}, {"after_vectors_ms", after_vectors}}});
  // This is the peak over the worker's whole life, so loading the vectors counts as well as
  // searching them.
  const double rss = static_cast<double>(child.maxrss_kib);
  rows.push_back({"resident memory of a searching process",
                  mib(rss),
                  "",
                  "",
                  "< 400 MB",
                  judge(rss / 1024.0 < 400.0, n, 100000),
                  "",
                  {{"maxrss_kib", rss}}});
  rows.push_back({"vector cache load (first semantic search)",
                  ms(r["load_ms"].get<double>()),
                  "",
                  "",
                  "",
                  Status::Info,
                  "",
                  {}});
}

// The embedding figures do not depend on the cortex size: they run once and join every
// table. The whole-corpus figures embed the 10 000-note corpus (a sample of its batches).
constexpr std::size_t kEmbedCorpusNotes = 10000;
constexpr std::size_t kEmbedSamples = 16;
constexpr std::size_t kPeakChunks = 32;

// Returns no rows without a model, and the tables are then printed without this part. It does not
// depend on the sizes asked for, so its verdicts are set directly instead of through judge.
std::vector<Row> embedding(const Options& o) {
  std::vector<Row> rows;
  if (!o.model) return rows;
  note("embedding throughput (model of the production shape)");
  // The model cache layout the embedder reads, pointing at the generated model.
  const fs::path models = o.data / "models";
  const fs::path snapshot = models / "models--BAAI--bge-small-en-v1.5" / "snapshots" / "bench";
  // Built anew each time, because creating a symlink fails where one already exists, and the links
  // may point at the model of an earlier run.
  remove_all_or_die(models);
  fs::create_directories(snapshot / "onnx");
  fs::create_directories(snapshot.parent_path().parent_path() / "refs");
  // A relative target would be resolved from the folder that holds the link, not from the current
  // one, so the target must be absolute.
  fs::create_symlink(fs::absolute(*o.model / "onnx" / "model.onnx"),
                     snapshot / "onnx" / "model.onnx");
  fs::create_symlink(fs::absolute(*o.model / "tokenizer.json"), snapshot / "tokenizer.json");
  // Holds the name of the snapshot folder, so a reader that resolves "main" arrives at
  // snapshots/bench; the two names must stay equal. The temporary stream closes at the end of the
  // statement, before a worker can read the file.
  std::ofstream(snapshot.parent_path().parent_path() / "refs" / "main") << "bench";
  // Has a name of its own, so its folder is embed-corpus-100 and a run with --sizes 100 does not
  // share it.
  const fs::path cortex = ensure_corpus(o, 100, "embed-corpus");
  constexpr int kChunks = 64;
  std::vector<double> ours_s, bare_s;
  json bare;
  // The two sides take turns here too. Only the last report of the bare side is kept, and the
  // token count and tokenizing time below come from that one round.
  for (int r = 0; r < 3; ++r) {
    json ours = run_worker_child({"embed-ours", snapshot.string(), models.string(), cortex.string(),
                                  std::to_string(kChunks)});
    ours_s.push_back(ours["seconds"].get<double>());
    bare = run_worker_child(
        {"embed-bare", snapshot.string(), cortex.string(), std::to_string(kChunks)});
    bare_s.push_back(bare["seconds"].get<double>());
  }
  const double t = median(ours_s), b = median(bare_s);
  const double tokens = bare["tokens"].get<double>() / kChunks;
  // A share of the bare time: 2.1 s against 2.0 s is +5.0% and misses the goal, while a negative
  // value means ours was faster.
  const double overhead = t / b - 1.0;
  rows.push_back({fmt::format("embedding: chunks/s ({:.0f} tokens per chunk)", tokens),
                  fmt::format("{:.1f}/s", kChunks / t),
                  fmt::format("{:.1f}/s (bare ONNX Runtime)", kChunks / b),
                  fmt::format("{:+.1f}% overhead", overhead * 100),
                  "<= 0% (as fast)",
                  overhead <= 0.0 ? Status::Met : Status::NotMet,
                  pct(spread(ours_s)),
                  {{"ours_s", ours_s}, {"bare_s", bare_s}, {"bare", bare}}});
  rows.push_back({"embedding: tokenizing the same chunks",
                  ms(bare["tokenize_seconds"].get<double>() * 1000),
                  "",
                  "",
                  "",
                  Status::Info,
                  "",
                  {}});

  // A whole corpus, by the pass's own steps: the full queue, and a sample of its batches.
  note(fmt::format("embedding the {}-note corpus (a sample of {} batches)", kEmbedCorpusNotes,
                   kEmbedSamples));
  // This is the same folder that a run with --sizes 10000 uses. The index made here is removed
  // after each worker, so it does not stay behind in the shared corpus.
  const fs::path corpus = ensure_corpus(o, kEmbedCorpusNotes);
  ChildResult child;
  json c = run_worker_child({"embed-corpus", snapshot.string(), models.string(), corpus.string(),
                             std::to_string(kEmbedSamples), (*o.model / "matmul.onnx").string()},
                            &child);
  remove_all_or_die(corpus / ".quorvane");
  const double chunks = c["chunks"].get<double>();
  const double notes = c["notes"].get<double>();
  const auto sampled = c["sampled_batches"].get<std::size_t>();
  const auto batches = c["batches"].get<std::size_t>();
  // The share of model positions that hold no real token: 930 tokens in 1000 positions are 7.0%
  // padding.
  const double padding = 1.0 - c["tokens"].get<double>() / c["positions"].get<double>();
  // The same share for batches formed in chunk-id order. It serves as the baseline, so a ratio
  // below 1 shows what the chosen order saves.
  const double id_padding =
      1.0 - c["id_order_tokens"].get<double>() / c["id_order_positions"].get<double>();
  rows.push_back(
      {fmt::format("embedding: padding, {:.0f} chunks of the {:.0f}-note corpus", chunks, notes),
       fmt::format("{:.1f}% of model positions", padding * 100),
       fmt::format("{:.1f}% (chunk-id order, 64 per fetch)", id_padding * 100),
       fmt::format("{:.3f}x", padding / id_padding),
       "< 10%",
       padding < 0.10 ? Status::Met : Status::NotMet,
       "",
       {{"positions", c["positions"]},
        {"tokens", c["tokens"]},
        {"id_order_positions", c["id_order_positions"]}}});
  const double total_s = c["seconds"].get<double>();
  const double queue_s = c["queue_seconds"].get<double>();
  // Both the minutes and the rate rest on the extrapolated total, so the spread of the sampled
  // batches is the guide to how far it can be relied on.
  rows.push_back({fmt::format("embedding: the {:.0f}-note corpus, time extrapolated from a "
                              "sample of {} of its {} batches",
                              notes, sampled, batches),
                  fmt::format("{:.1f} min ({:.1f} chunks/s)", total_s / 60, chunks / total_s), "",
                  "", "", Status::Info, pct(spread(doubles(c["batch_s"]))), c});
  rows.push_back({"embedding: reading the whole queue and counting its tokens",
                  secs(queue_s),
                  fmt::format("{:.1f} min (the whole embedding)", total_s / 60),
                  fmt::format("{:.2f}%", 100 * queue_s / total_s),
                  "",
                  Status::Info,
                  "",
                  {}});
  // The model's own arithmetic rate: the matrix products of the real tokens (padding is waste,
  // not work) over the time of the sampled batches, against one MatMul on the same threads.
  double flops = 0, sample_s = 0;
  // Work and time are summed before dividing, so a long batch weighs more than a short one. The
  // mean of the single rates would give short batches too much say.
  for (const json& f : c["batch_flops"]) flops += f.get<double>();
  for (const json& s : c["batch_s"]) sample_s += s.get<double>();
  const double model_rate = flops / sample_s;
  // The work of one product over the median of its timed runs, which a single disturbed run hardly
  // moves. It is the yardstick for the rate here and for the hours below.
  const double matmul_rate = c["matmul_flops"].get<double>() / median(doubles(c["matmul_s"]));
  const json& shape = c["matmul_shape"];
  const int threads = c["threads"].get<int>();
  rows.push_back(
      {"embedding: the model's arithmetic rate (MatMul work of real tokens)",
       fmt::format("{:.0f} GFLOP/s", model_rate / 1e9),
       fmt::format("{:.0f} GFLOP/s (one MatMul {}x{}x{}, same {} threads)", matmul_rate / 1e9,
                   shape[0].get<int>(), shape[1].get<int>(), shape[2].get<int>(), threads),
       fmt::format("{:.0f}%", 100 * model_rate / matmul_rate),
       ">= 50%",
       model_rate >= 0.5 * matmul_rate ? Status::Met : Status::NotMet,
       pct(spread(doubles(c["matmul_s"]))),
       {{"model_flops_per_s", model_rate}, {"matmul_flops_per_s", matmul_rate}}});
  // Hours for 100 000 notes of the corpus's kind, at the measured rate; beside it the hours the
  // same matrix products would take at the MatMul's rate, the machine's limit.
  const double per_note_s = total_s / notes;
  // The arithmetic of the corpus, at the MatMul's rate, shared out over its notes. It leaves out
  // padding, tokenizing and storage, which is why it can stand as a limit.
  const double limit_per_note_s = c["flops"].get<double>() / matmul_rate / notes;
  // Scales from one note: 1800 s for 10 000 notes is 0.18 s each, so 100 000 notes take 18 000 s,
  // or 5.0 h.
  rows.push_back(
      {"embedding: hours to embed 100 000 notes",
       fmt::format("{:.1f} h ({:.2f} chunks per note)", per_note_s * 1e5 / 3600, chunks / notes),
       fmt::format("{:.1f} h (at the MatMul's rate)", limit_per_note_s * 1e5 / 3600),
       times(per_note_s / limit_per_note_s),
       "",
       Status::Info,
       "",
       {}});
  // The thread count comes from the worker and the nice value from the library's constant, but "no
  // spinning" is fixed text. Whoever changes that setting of the engine has to change this line by
  // hand.
  rows.push_back({"embedding: threads of a model run",
                  fmt::format("{} of {} processors, nice {}, no spinning", threads,
                              std::thread::hardware_concurrency(), util::kBackgroundNice),
                  "",
                  "",
                  "",
                  Status::Info,
                  "",
                  {}});
  // Taken from the child process as a whole, so it includes the MatMul run in the same worker, as
  // the title says. The row after the next worker holds the figure with a goal.
  rows.push_back({"embedding: peak memory of the process embedding the sample (and the MatMul)",
                  mib(static_cast<double>(child.maxrss_kib)),
                  "",
                  "",
                  "",
                  Status::Info,
                  "",
                  {{"maxrss_kib", child.maxrss_kib}}});

  // The most memory a pass holds while it embeds: the real pass over the corpus's longest
  // chunks, which make its largest model runs, and as many more drawn along its queue.
  note(fmt::format("embedding pass over the {} longest chunks of the {}-note corpus and {} more",
                   kPeakChunks, kEmbedCorpusNotes, kPeakChunks));
  json p = run_worker_child({"embed-peak", snapshot.string(), models.string(), corpus.string(),
                             std::to_string(kPeakChunks)});
  remove_all_or_die(corpus / ".quorvane");
  // Read from the worker's report and not from the child's overall peak, because this row is about
  // the pass alone; the memory held before it is shown in the baseline column.
  const double peak_kib = p["peak_kib"].get<double>();
  rows.push_back(
      {fmt::format("embedding: peak resident memory while a pass embeds ({:.0f} chunks of up to "
                   "{} tokens of the {:.0f}-note corpus)",
                   p["chunks"].get<double>(), p["longest_tokens"].get<int>(), notes),
       fmt::format("{} ({:.1f} chunks/s)", mib(peak_kib),
                   p["chunks"].get<double>() / p["seconds"].get<double>()),
       fmt::format("{} before the pass (index open, model loaded)",
                   mib(p["rss_before_kib"].get<double>())),
       "",
       "< 600 MB",
       peak_kib / 1024.0 < 600.0 ? Status::Met : Status::NotMet,
       "",
       p});
  return rows;
}

// ---- Output.

void print_table(std::size_t n, const std::vector<Row>& rows) {
  // Starts at the lengths of the five headings, from "figure" (6) to "goal" (4), so a column with
  // short or empty cells is never narrower than its title.
  std::size_t w[5] = {6, 4, 8, 5, 4};
  for (const Row& r : rows) {
    w[0] = std::max(w[0], r.figure.size());
    w[1] = std::max(w[1], r.ours.size());
    w[2] = std::max(w[2], r.baseline.size());
    w[3] = std::max(w[3], r.ratio.size());
    w[4] = std::max(w[4], r.goal.size());
  }
  std::printf(
      "\nQuorvane core benchmarks, %zu notes (%u cores; medians of runs, p50/p99 of samples)\n", n,
      std::thread::hardware_concurrency());
  // The heading, the rule and the rows all go through this one format, which keeps the columns
  // lined up.
  auto line = [&](const std::string& a, const std::string& b, const std::string& c,
                  const std::string& d, const std::string& e, const std::string& f,
                  const std::string& g) {
    // Each star takes its width from the argument before the text, and printf expects an int
    // there, hence the casts. The status column is fixed at 9, the length of "(other N)", so a
    // longer status text would push the spread out of line.
    std::printf("%-*s  %-*s  %-*s  %-*s  %-*s  %-9s  %s\n", static_cast<int>(w[0]), a.c_str(),
                static_cast<int>(w[1]), b.c_str(), static_cast<int>(w[2]), c.c_str(),
                static_cast<int>(w[3]), d.c_str(), static_cast<int>(w[4]), e.c_str(), f.c_str(),
                g.c_str());
  };
  line("figure", "ours", "baseline", "ratio", "goal", "status", "spread");
  line(std::string(w[0], '-'), std::string(w[1], '-'), std::string(w[2], '-'),
       std::string(w[3], '-'), std::string(w[4], '-'), std::string(9, '-'), "------");
  for (const Row& r : rows)
    line(r.figure, r.ours, r.baseline, r.ratio, r.goal, status_text(r.status), r.spread);
  std::fflush(stdout);
}

// Saves one table with the raw samples, under a name that depends only on the size. A later run of
// the same size replaces the file.
void write_json(const Options& o, std::size_t n, const std::vector<Row>& rows) {
  json out;
  const std::time_t now = std::time(nullptr);
  char when[32];
  // gmtime gives UTC, which the Z at the end states. The text has 20 characters for a four-digit
  // year, so the buffer has room to spare.
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
  out["notes"] = n;
  out["date"] = when;
  out["cores"] = std::thread::hardware_concurrency();
  out["rows"] = json::array();
  for (const Row& r : rows) {
    // A braced list of pairs that each start with a string becomes a JSON object, and the ordered
    // type keeps the keys in this order in the file.
    out["rows"].push_back({{"figure", r.figure},
                           {"ours", r.ours},
                           {"baseline", r.baseline},
                           {"ratio", r.ratio},
                           {"goal", r.goal},
                           {"status", status_text(r.status)},
                           {"spread", r.spread},
                           {"detail", r.detail}});
  }
  fs::create_directories(o.results);
  const fs::path path = o.results / fmt::format("n{}.json", n);
  // The text is written beside the target and then renamed over it. Within one folder the rename
  // replaces the old file in a single step, so a run stopped while writing leaves the earlier
  // results whole.
  const fs::path tmp = path.string() + ".tmp";
  // The stream is a temporary, closed and flushed at the end of this statement, before the rename
  // below.
  std::ofstream(tmp) << out.dump(1) << "\n";
  fs::rename(tmp, path);
  std::printf("(written to %s)\n", path.c_str());
}

Options parse(std::span<char*> args) {
  Options o;
  // Reads options as pairs of key and value. A last key without a value is not looked at here; the
  // odd count is caught by the check after the loop.
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    const std::string_view key = args[i];
    const std::string value = args[i + 1];
    if (key == "--sizes") {
      // The end of the text counts as a last comma, and empty pieces are skipped. For "100,,2000"
      // the loop takes 100, finds nothing between the commas, takes 2000, and stops as at becomes
      // 10, past the length of 9.
      for (std::size_t at = 0; at <= value.size();) {
        const std::size_t comma = std::min(value.find(',', at), value.size());
        if (comma > at) o.sizes.push_back(std::stoul(value.substr(at, comma - at)));
        at = comma + 1;
      }
    } else if (key == "--data") {
      // Made absolute at once, as are the other paths, because they are handed on to child
      // processes and used as link targets.
      o.data = fs::absolute(value);
    } else if (key == "--corpus") {
      o.corpus = fs::absolute(value);
    } else if (key == "--results") {
      o.results = fs::absolute(value);
    } else if (key == "--model") {
      // Left unset when the option is absent, which is how embedding knows to skip its figures.
      o.model = fs::absolute(value);
    } else if (key == "--only" && value == "embedding") {
      o.embedding_only = true;
    } else if (key == "--only" && value == "cold-open") {
      o.cold_open_only = true;
    } else {
      // Also reached by --only with a value other than the two above; the message then names the
      // key.
      die(fmt::format("unknown option {}", key));
    }
  }
  if (args.size() % 2 != 0 || o.sizes.empty() || o.data.empty() || o.corpus.empty() ||
      o.results.empty())
    die("usage: quorvane-bench run --sizes N[,N...] --data DIR --corpus PROGRAM --results DIR "
        "[--model DIR] [--only embedding|cold-open]");
  return o;
}

// Has three modes: cold open alone, embedding alone, or whole tables. Only the last one writes
// results files.
int run(std::span<char*> args) {
  const Options o = parse(args);
  if (o.cold_open_only) {
    // Printed and not written, like the embedding figures alone.
    for (std::size_t n : o.sizes) {
      const fs::path dir = ensure_corpus(o, n);
      std::vector<Row> rows;
      cold_open(o, dir, n, 3, rows);
      remove_all_or_die(dir / ".quorvane");
      print_table(n, rows);
      // The goal holds in every run, not only in the median: each run's own ratio.
      const json& times = rows.front().detail;
      // Relies on cold_open adding its time row first, since that row's detail holds the two lists
      // of seconds. Both lists get one entry per round, so one index serves both.
      for (std::size_t r = 0; r < times["ours_s"].size(); ++r) {
        const double ours = times["ours_s"][r].get<double>();
        const double base = times["baseline_s"][r].get<double>();
        std::printf("run %zu: %.2f s against %.2f s, %.2fx\n", r + 1, ours, base, ours / base);
      }
    }
    return 0;
  }
  // Runs before the sizes, so its rows are measured once and copied into each table.
  const std::vector<Row> embed_rows = embedding(o);
  if (o.embedding_only) {
    // The embedding figures alone, printed and not written: a results file holds whole tables.
    print_table(kEmbedCorpusNotes, embed_rows);
    return 0;
  }
  for (std::size_t n : o.sizes) {
    const double start = now_seconds();
    const fs::path dir = ensure_corpus(o, n);
    // Large sizes take long enough that three rounds must do; smaller ones get five to steady the
    // median.
    const int runs = n >= 10000 ? 3 : 5;
    std::vector<Row> rows;
    // The order from here matters: this call leaves an index, reopen needs it unchanged, and
    // keyword_search supplies the question and p99 for vectors. Saving comes after the reopen and
    // keyword figures, so its notes cannot alter them.
    cold_open(o, dir, n, runs, rows);
    reopen(dir, n, runs, rows);
    double keyword_p99 = 0;
    const std::string question = keyword_search(dir, n, rows, keyword_p99);
    save_and_find(dir, n, rows);
    vectors(dir, n, question, keyword_p99, rows);
    rows.insert(rows.end(), embed_rows.begin(), embed_rows.end());
    remove_all_or_die(dir / ".quorvane");  // the vectors made it large
    print_table(n, rows);
    std::printf("(%.0f s)\n", now_seconds() - start);
    write_json(o, n, rows);
  }
  return 0;
}

}  // namespace
}  // namespace quorvane::bench

int main(int argc, char** argv) {
  // Leaves out the program's name. The test on argc keeps the length at 0, not a huge unsigned
  // number, if the program is started with no arguments at all.
  std::span<char*> args(argv + 1, static_cast<std::size_t>(argc > 0 ? argc - 1 : 0));
  if (args.empty()) {
    std::fprintf(stderr, "usage: quorvane-bench run ... | quorvane-bench WORKER ARGS...\n");
    return 2;
  }
  const std::string_view command = args[0];
  if (command == "run") return quorvane::bench::run(args.subspan(1));
  // Workers are reached through this same main, started by run_worker_child. An empty result means
  // that no worker has this name; otherwise the worker's code becomes the exit status, which the
  // parent checks.
  if (auto code = quorvane::bench::run_worker(command, args.subspan(1))) return *code;
  std::fprintf(stderr, "quorvane-bench: no command %s\n", args[0]);
  // Status 2 stands for a wrong command line at this level, apart from the 1 that die uses.
  return 2;
}
