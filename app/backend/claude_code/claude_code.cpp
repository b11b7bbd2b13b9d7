// The Claude Code answer writer.
//
// NOTES ON THE DESIGN
// 1. No child outlives `answer`: the KillOnDrop guard exists from the moment `claude` has
//    started, and every way out either reaped the child (step D waited) or kills it.
// 2. The calling thread never blocks on the child for more than 250 ms without asking
//    whether the ask is still wanted: writing the question, reading the output, waiting for
//    the exit and for standard error all poll. A cancelled ask thus frees its worker even
//    when `claude` prints nothing or never reads its input.
//    "The child" is a process group: `claude` leads one of its own, so a launcher script that
//    does not exec, and the memory server Claude Code starts, end with it (killed, or when
//    the leader has ended and is reaped).
// 3. Standard output is closed before the wait, so a child still writing after its result
//    line gets EPIPE (or SIGPIPE, which its start reset to the default) instead of blocking
//    on a full pipe while we wait for it.
// 4. Standard error is read by a detached thread into a shared box, so that a child writing
//    much to it never stalls, and the run need not wait for that thread unless it reads the
//    text (when no result line came).
#include "app/backend/claude_code/claude_code.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/ask/agent.h"
#include "core/ask/sources.h"
#include "core/util/unicode.h"

namespace quorvane::app::claude_code {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr int kPollMs = 250;
constexpr std::size_t kReadBytes = 8 * 1024;
constexpr std::string_view kAgentName = "Claude Code";
constexpr std::string_view kToolPrefix = "mcp__quorvane__";
constexpr std::string_view kAllowed[] = {"search_memory", "get_note", "related"};
constexpr std::string_view kForbidden[] = {
    "wake_up",     "list_recent",     "write_memory", "append_to_note",    "record_decision",
    "add_fact",    "revalidate_fact", "retire_fact",  "deprecate_decision"};

const Caller kNoAgent = std::nullopt;

std::string os_text(int errno_value) { return std::strerror(errno_value); }

bool wanted(const StillWanted& still_wanted) { return !still_wanted || still_wanted(); }

// Closes a descriptor at scope end.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// The value at a path of object keys, or null when a step is missing or not an object.
const json* at(const json& value, std::initializer_list<std::string_view> keys) {
  const json* v = &value;
  for (std::string_view key : keys) {
    if (!v->is_object()) return nullptr;
    auto it = v->find(key);
    if (it == v->end()) return nullptr;
    v = &*it;
  }
  return v;
}

std::string string_at(const json& value, std::initializer_list<std::string_view> keys) {
  const json* v = at(value, keys);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

bool is_string_at(const json& value, std::initializer_list<std::string_view> keys,
                  std::string_view want) {
  const json* v = at(value, keys);
  return v != nullptr && v->is_string() && v->get_ref<const std::string&>() == want;
}

// The texts of a result line's "errors" array, joined; empty when it has none.
std::string joined_errors(const json& value) {
  const json* errors = at(value, {"errors"});
  std::string out;
  if (errors == nullptr || !errors->is_array()) return out;
  for (const json& e : *errors) {
    if (!e.is_string() || e.get_ref<const std::string&>().empty()) continue;
    if (!out.empty()) out += "; ";
    out += e.get_ref<const std::string&>();
  }
  return out;
}

std::optional<index::NoteSummary> lookup(Quorvane& vault, std::string_view id) {
  auto found = vault.find_note(kNoAgent, id);
  if (!found) return std::nullopt;
  return *found;
}

std::string joined_tools(std::span<const std::string_view> names) {
  std::string out;
  for (std::string_view name : names) {
    if (!out.empty()) out += ',';
    out += kToolPrefix;
    out += name;
  }
  return out;
}

std::optional<std::string> model_of(const Setup& setup) {
  if (!setup.model) return std::nullopt;
  std::string_view trimmed = util::trim(*setup.model);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::vector<std::string> arguments(const Setup& setup, const fs::path& config,
                                   const std::optional<std::string>& resume) {
  std::vector<std::string> args = {"-p",
                                   "--output-format",
                                   "stream-json",
                                   "--verbose",
                                   "--include-partial-messages",
                                   "--system-prompt",
                                   ask::system_prompt(),
                                   "--strict-mcp-config",
                                   "--mcp-config",
                                   config.string(),
                                   "--tools",
                                   "",
                                   "--allowedTools",
                                   joined_tools(kAllowed),
                                   "--disallowedTools",
                                   joined_tools(kForbidden)};
  if (auto model = model_of(setup)) {
    args.emplace_back("--model");
    args.push_back(*model);
  }
  if (resume) {
    args.emplace_back("--resume");
    args.push_back(*resume);
  }
  return args;
}

// The MCP configuration of a run as one line of compact JSON.
AppResult<std::string> mcp_json_text(const Setup& setup) {
  std::string text;
  try {
    json doc = {{"mcpServers",
                 {{"quorvane",
                   {{"args", {"--cortex", setup.root.string(), "--agent", "ask"}},
                    {"command", setup.server.string()},
                    {"type", "stdio"}}}}}};
    text = doc.dump();
  } catch (const json::exception&) {
    return std::unexpected(AppError(fmt::format(
        "{} or {} is not valid UTF-8", util::lossy(setup.root.string()),
        util::lossy(setup.server.string()))));
  }
  return text;
}

// Each configuration gets a file of its own, named after its content: the resume line shown
// with an answer names it, and a session resumed later must meet the server it was started
// with, not whatever cortex the latest ask wrote.
fs::path mcp_json_path(const fs::path& dir, std::string_view text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return dir / fmt::format("mcp-{:016x}.json", hash);
}

// Writes the configuration beside a temporary name and renames it into place, so a `claude`
// starting for another ask never reads half a file.
AppResult<void> write_mcp_json(std::string_view text, const fs::path& config) {
  static std::atomic<unsigned> counter{0};
  const fs::path temp =
      config.parent_path() / fmt::format(".{}.{}-{}.tmp", config.filename().string(), ::getpid(),
                                         counter.fetch_add(1));
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(AppError(os_text(errno)));
  int failure = 0;
  for (std::string_view rest = text; !rest.empty() && failure == 0;) {
    ssize_t w = ::write(fd, rest.data(), rest.size());
    if (w < 0 && errno == EINTR) continue;
    if (w < 0)
      failure = errno;
    else
      rest.remove_prefix(static_cast<std::size_t>(w));
  }
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && ::rename(temp.c_str(), config.c_str()) != 0) failure = errno;
  if (failure != 0) {
    ::unlink(temp.c_str());
    return std::unexpected(AppError(os_text(failure)));
  }
  return {};
}

// Writes all of `text` to the child's standard input, polling so that a child that never
// reads cannot hold us past a cancellation. False when no longer wanted.
AppResult<bool> write_question(int fd, std::string_view text, const StillWanted& still_wanted) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  while (!text.empty()) {
    if (!wanted(still_wanted)) return false;
    pollfd p{fd, POLLOUT, 0};
    int ready = ::poll(&p, 1, kPollMs);
    if (ready < 0 && errno != EINTR) return std::unexpected(AppError(os_text(errno)));
    if (ready <= 0) continue;
    ssize_t w = ::write(fd, text.data(), text.size());
    if (w < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return std::unexpected(AppError(os_text(errno)));
    }
    text.remove_prefix(static_cast<std::size_t>(w));
  }
  return true;
}

// What the standard-error thread read, handed over when the pipe closed.
struct ErrorText {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;   // GUARDED_BY(mutex)
  std::string text;    // GUARDED_BY(mutex)
};

std::shared_ptr<ErrorText> read_stderr(int fd) {
  auto box = std::make_shared<ErrorText>();
  std::thread([box, fd] {
    std::string text;
    char buffer[kReadBytes];
    for (;;) {
      ssize_t r = ::read(fd, buffer, sizeof buffer);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      text.append(buffer, static_cast<std::size_t>(r));
    }
    ::close(fd);
    std::lock_guard lock(box->mutex);
    box->text = std::move(text);
    box->done = true;
    box->ended.notify_all();
  }).detach();
  return box;
}

// The standard error text once its thread has ended; none when no longer wanted.
std::optional<std::string> collect(ErrorText& box, const StillWanted& still_wanted) {
  std::unique_lock lock(box.mutex);
  while (!box.ended.wait_for(lock, std::chrono::milliseconds(kPollMs), [&] { return box.done; })) {
    lock.unlock();
    bool go_on = wanted(still_wanted);
    lock.lock();
    if (!go_on) return std::nullopt;
  }
  return box.text;
}

// Waits for the child to end without blocking past a cancellation; none when no longer
// wanted.
AppResult<std::optional<process::ExitStatus>> wait_for_exit(SharedChild& shared,
                                                             const StillWanted& still_wanted) {
  for (int slept_ms = 0;; slept_ms += 20) {
    {
      // Not held across the sleep: end_all_runs must get the child at any time.
      std::lock_guard lock(shared.mutex);
      auto status = shared.child.try_wait();
      if (!status) return std::unexpected(status.error());
      if (*status) return *status;
    }
    if (slept_ms >= kPollMs) {
      if (!wanted(still_wanted)) return std::optional<process::ExitStatus>();
      slept_ms = 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The children of the runs under way, for end_all_runs.
struct LiveRuns {
  std::mutex mutex;
  std::vector<std::weak_ptr<SharedChild>> children;  // GUARDED_BY(mutex)
};

LiveRuns& live_runs() {
  static LiveRuns* runs = new LiveRuns;  // never destroyed: end_all_runs may run at exit
  return *runs;
}

bool plain_word(std::string_view text) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("._:/=+@,-").find(c) != std::string_view::npos;
  });
}

std::string shell_value(std::string_view text) {
  if (plain_word(text)) return std::string(text);
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

std::string double_quoted(const fs::path& path) {
  std::string out = "\"";
  for (char c : path.string()) {
    if (c == '"' || c == '$' || c == '`' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

KillOnDrop::KillOnDrop(std::shared_ptr<SharedChild> child) : child_(std::move(child)) {
  LiveRuns& runs = live_runs();
  std::lock_guard lock(runs.mutex);
  runs.children.push_back(child_);
}

KillOnDrop::~KillOnDrop() {
  {
    LiveRuns& runs = live_runs();
    std::lock_guard lock(runs.mutex);
    std::erase_if(runs.children, [&](const std::weak_ptr<SharedChild>& c) {
      auto held = c.lock();
      return !held || held == child_;
    });
  }
  std::lock_guard lock(child_->mutex);
  process::Child& child = child_->child;
  auto first = child.try_wait();
  if (!first || *first) return;
  child.kill();
  for (int i = 0; i < 25; ++i) {
    auto now = child.try_wait();
    if (!now || *now) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void end_all_runs() {
  std::vector<std::shared_ptr<SharedChild>> children;
  {
    LiveRuns& runs = live_runs();
    std::lock_guard lock(runs.mutex);
    for (const auto& c : runs.children)
      if (auto held = c.lock()) children.push_back(std::move(held));
  }
  // Under each child's own mutex, so a child already reaped (its group id free again) is
  // never signalled.
  for (const auto& child : children) {
    std::lock_guard lock(child->mutex);
    child->child.kill();
  }
}

std::vector<ask::Event> Run::read_line(Quorvane& vault, std::string_view line) {
  std::vector<ask::Event> events;
  json value = json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return events;
  if (const json* id = at(value, {"session_id"}); id != nullptr && id->is_string())
    session_id_ = id->get<std::string>();
  const json* type = at(value, {"type"});
  if (type == nullptr || !type->is_string()) return events;
  const std::string& kind = type->get_ref<const std::string&>();

  if (kind == "stream_event") {
    static const json kNull;
    const json* found = at(value, {"event"});
    const json& event = found != nullptr ? *found : kNull;
    if (is_string_at(event, {"type"}, "content_block_delta")) {
      const json* text = at(event, {"delta", "text"});
      if (is_string_at(event, {"delta", "type"}, "text_delta") && text != nullptr &&
          text->is_string() && !text->get_ref<const std::string&>().empty()) {
        streamed_ += text->get_ref<const std::string&>();
        events.push_back(ask::Event::token(text->get<std::string>()));
      }
    } else if (is_string_at(event, {"type"}, "content_block_start")) {
      if (is_string_at(event, {"content_block", "type"}, "tool_use") && !streamed_.empty()) {
        events.push_back(ask::Event::discard());
        streamed_.clear();
      }
    }
  } else if (kind == "system") {
    system_line(value, events);
  } else if (kind == "assistant" || kind == "user") {
    if (kind == "assistant") {
      std::string id = string_at(value, {"message", "id"});
      if (id.empty() || id != message_id_) message_text_.clear();
      message_id_ = std::move(id);
    }
    const json* content = at(value, {"message", "content"});
    if (content == nullptr || !content->is_array()) return events;
    for (const json& item : *content) {
      if (kind == "assistant" && is_string_at(item, {"type"}, "text"))
        message_text_ += string_at(item, {"text"});
      if (kind == "assistant" && is_string_at(item, {"type"}, "tool_use"))
        tool_call(vault, item, events);
      if (kind == "user" && is_string_at(item, {"type"}, "tool_result"))
        tool_result(vault, item, events);
    }
  } else if (kind == "result") {
    const json* is_error = at(value, {"is_error"});
    const bool succeeded = !(is_error != nullptr && is_error->is_boolean() && is_error->get<bool>()) &&
                           is_string_at(value, {"subtype"}, "success");
    const json* text = at(value, {"result"});
    if (text != nullptr && text->is_string() && !text->get_ref<const std::string&>().empty()) {
      result_ = Result{succeeded, text->get<std::string>()};
    } else if (succeeded) {
      result_ = Result{true, ""};
    } else if (std::string errors = joined_errors(value); !errors.empty()) {
      // A run that failed before the model was asked (a lost session among them) says why
      // only here; the subtype alone would hide "No conversation found" from the ask's retry.
      result_ = Result{false, std::move(errors)};
    } else {
      const json* subtype = at(value, {"subtype"});
      std::string message = "the answer failed";
      if (subtype != nullptr && subtype->is_string()) {
        message = subtype->get<std::string>();
        if (message == "error_max_turns")
          message = "it ran out of turns";
        else
          std::replace(message.begin(), message.end(), '_', ' ');
      }
      result_ = Result{false, std::move(message)};
    }
  }
  return events;
}

std::string Run::answer_text() const {
  if (!result_) return {};
  std::string_view text = util::trim(result_->text);
  if (text.empty() && result_->succeeded) text = util::trim(message_text_);
  return std::string(text);
}

std::vector<ask::Event> Run::settle(std::string_view answer) {
  std::vector<ask::Event> events;
  if (util::trim(streamed_) == answer) return events;
  if (!streamed_.empty()) events.push_back(ask::Event::discard());
  if (!answer.empty()) events.push_back(ask::Event::token(std::string(answer)));
  streamed_ = answer;
  return events;
}

void Run::system_line(const json& value, std::vector<ask::Event>& events) {
  const std::string subtype = string_at(value, {"subtype"});
  if (subtype == "init") {
    // Claude Code goes on without a server that failed to start, so the answer would come
    // back without sources and without a word about why.
    const json* servers = at(value, {"mcp_servers"});
    if (servers == nullptr || !servers->is_array()) return;
    for (const json& server : *servers) {
      if (!is_string_at(server, {"name"}, "quorvane") ||
          !is_string_at(server, {"status"}, "failed"))
        continue;
      std::string why = string_at(server, {"error"});
      if (why.empty()) why = "Claude Code couldn't connect to it, so the answer can't use your notes";
      events.push_back(ask::Event::step(fmt::format("The notes server didn't start: {}", why)));
    }
  } else if (subtype == "api_retry") {
    // A refused key or an overloaded service makes Claude Code retry for minutes; the page
    // hears each attempt instead of silence.
    const json* attempt = at(value, {"attempt"});
    const json* most = at(value, {"max_retries"});
    const json* status = at(value, {"error_status"});
    std::string why = string_at(value, {"error"});
    std::replace(why.begin(), why.end(), '_', ' ');
    // Claude Code says "unknown" when no answer came at all (no network, nothing listening).
    if (why == "unknown") why.clear();
    std::string label;
    if (status != nullptr && status->is_number_integer())
      label = fmt::format("The model service answered {}", status->get<long long>());
    else if (why.empty())
      label = "The model service couldn't be reached";
    else
      label = "The model service didn't answer";
    if (!why.empty()) label += fmt::format(" ({})", why);
    label += "; Claude Code is trying again";
    if (attempt != nullptr && attempt->is_number_integer()) {
      label += fmt::format(", attempt {}", attempt->get<long long>());
      if (most != nullptr && most->is_number_integer())
        label += fmt::format(" of {}", most->get<long long>());
    }
    events.push_back(ask::Event::step(std::move(label)));
  }
}

void Run::tool_call(Quorvane& vault, const json& use, std::vector<ask::Event>& events) {
  const std::string name = string_at(use, {"name"});
  const std::size_t cut = name.rfind("__");
  const std::string short_name = cut == std::string::npos ? name : name.substr(cut + 2);
  if (const json* id = at(use, {"id"}); id != nullptr && id->is_string())
    tool_names_[id->get<std::string>()] = short_name;

  static const json kNull;
  const json* found = at(use, {"input"});
  const json& input = found != nullptr ? *found : kNull;
  std::optional<index::NoteSummary> note;
  std::string label;
  if (short_name == "search_memory") {
    label = fmt::format("Searching \u201c{}\u201d", string_at(input, {"query"}));
  } else if (short_name == "get_note" || short_name == "related") {
    const std::string id = string_at(input, {"id"});
    note = lookup(vault, id);
    const std::string shown = note ? note->title : id;
    label = short_name == "get_note" ? fmt::format("Reading {}", shown)
                                     : fmt::format("Following links from {}", shown);
  } else {
    label = fmt::format("Using {}", short_name);
  }
  events.push_back(ask::Event::step(std::move(label)));
  if (note) {
    seen_.opened(*note);
    events.push_back(ask::Event::lit(seen_.trace(vault, kNoAgent, std::nullopt)));
  }
}

void Run::tool_result(Quorvane& vault, const json& result, std::vector<ask::Event>& events) {
  auto tool = tool_names_.find(string_at(result, {"tool_use_id"}));
  if (tool == tool_names_.end() || tool->second != "search_memory") return;
  static const json kNull;
  const json* found = at(result, {"content"});
  std::vector<index::NoteSummary> notes = search_notes(found != nullptr ? *found : kNull, vault);
  if (notes.empty()) return;
  seen_.searched(notes);
  events.push_back(ask::Event::lit(seen_.trace(vault, kNoAgent, std::nullopt)));
}

std::vector<index::NoteSummary> search_notes(const json& content, Quorvane& vault) {
  std::string text;
  if (content.is_string()) {
    text = content.get<std::string>();
  } else if (content.is_array()) {
    for (const json& item : content)
      if (const json* piece = at(item, {"text"}); piece != nullptr && piece->is_string())
        text += piece->get_ref<const std::string&>();
  } else {
    return {};
  }
  json hits = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (hits.is_discarded() || !hits.is_array()) return {};
  std::vector<index::NoteSummary> notes;
  for (const json& hit : hits) {
    const json* id = at(hit, {"note_id"});
    if (id == nullptr || !id->is_string()) continue;
    const std::string& note_id = id->get_ref<const std::string&>();
    if (std::any_of(notes.begin(), notes.end(),
                    [&](const index::NoteSummary& n) { return n.id == note_id; }))
      continue;
    if (auto note = lookup(vault, note_id)) notes.push_back(std::move(*note));
  }
  return notes;
}

std::string last_line(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    if (!util::trim(*it).empty()) return std::string(*it);
  return std::string(text);
}

std::string resume_command(const Setup& setup, const fs::path& mcp_json,
                           std::string_view session_id) {
  std::string program = double_quoted(setup.program);
  const std::string stem = setup.program.stem().string();
  if (util::valid_utf8(stem)) {
    if (auto found = find(stem); found && *found == setup.program) program = stem;
  }
  std::string line = fmt::format("{} --resume {} --mcp-config {}", program,
                                 shell_value(session_id), double_quoted(mcp_json));
  if (auto model = model_of(setup)) line += " --model " + shell_value(*model);
  return line;
}

Outcome answer(const Setup& setup, Quorvane& vault, std::string_view question,
               const std::optional<std::string>& resume, const ask::Sink& emit,
               const StillWanted& still_wanted) {
  std::error_code ec;
  fs::create_directories(setup.dir, ec);
  if (ec) return AppError(ec.message());
  auto config_text = mcp_json_text(setup);
  if (!config_text) return config_text.error();
  const fs::path config = mcp_json_path(setup.dir, *config_text);
  if (auto written = write_mcp_json(*config_text, config); !written) return written.error();

  process::Command command{setup.program.string(), arguments(setup, config, resume)};
  command.cwd = setup.dir;
  command.in = command.out = command.err = process::Stdio::Pipe;
  command.group = process::Group::Own;
  // A user-scope connection would run our session-start briefing and stop hook inside every
  // answer too; the hooks stay quiet when they see this.
  command.env.emplace_back(std::string(kAskRunVariable), "1");
  auto started = process::start(command);
  if (!started)
    return AppError(os_text(started.error()))
        .context(fmt::format("Couldn't run {}", setup.program.string()));
  auto shared = std::make_shared<SharedChild>(std::move(*started));
  KillOnDrop guard(shared);
  Fd out(shared->child.take_stdout());
  int err_fd = shared->child.take_stderr();
  if (out.fd < 0 || err_fd < 0) {
    if (err_fd >= 0) ::close(err_fd);
    return AppError("no output from Claude Code");
  }
  std::shared_ptr<ErrorText> error_text;
  try {
    error_text = read_stderr(err_fd);
  } catch (const std::system_error&) {
    ::close(err_fd);
    return AppError("no output from Claude Code");
  }

  auto written = write_question(shared->child.stdin_fd(), util::trim(question), still_wanted);
  if (!written) return written.error();
  if (!*written) return ask::Stopped{};
  shared->child.close_stdin();

  Run run;
  std::string pending;
  bool ended = false;
  char buffer[kReadBytes];
  while (!run.result()) {
    std::size_t newline = pending.find('\n');
    if (newline == std::string::npos && !ended) {
      if (!wanted(still_wanted)) return ask::Stopped{};
      pollfd p{out.fd, POLLIN, 0};
      int ready = ::poll(&p, 1, kPollMs);
      if (ready < 0 && errno != EINTR)
        return AppError(os_text(errno)).context("Claude Code's output was cut off");
      if (ready <= 0) continue;
      ssize_t r = ::read(out.fd, buffer, sizeof buffer);
      if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (r < 0) return AppError(os_text(errno)).context("Claude Code's output was cut off");
      if (r == 0)
        ended = true;
      else
        pending.append(buffer, static_cast<std::size_t>(r));
      continue;
    }
    if (newline == std::string::npos && pending.empty()) break;
    std::string line = pending.substr(0, newline);
    pending.erase(0, newline == std::string::npos ? std::string::npos : newline + 1);
    if (newline != std::string::npos && line.ends_with('\r')) line.pop_back();
    if (!util::valid_utf8(line))
      return AppError("stream did not contain valid UTF-8")
          .context("Claude Code's output was cut off");
    for (ask::Event& event : run.read_line(vault, line))
      if (!emit(std::move(event))) return ask::Stopped{};
  }

  out.close();
  auto status = wait_for_exit(*shared, still_wanted);
  if (!status) return status.error();
  if (!*status) return ask::Stopped{};

  if (!run.result()) {
    auto text = collect(*error_text, still_wanted);
    if (!text) return ask::Stopped{};
    std::string_view trimmed = util::valid_utf8(*text) ? util::trim(*text) : std::string_view();
    if (trimmed.empty())
      return AppError(
          fmt::format("Claude Code stopped without answering ({})", (*status)->describe()));
    return AppError(fmt::format("Claude Code: {}", last_line(trimmed)));
  }
  if (!run.result()->succeeded) return AppError(fmt::format("Claude Code: {}", run.result()->text));

  const std::string text = run.answer_text();
  // The page, the chat it keeps and a saved answer take the text from the tokens.
  for (ask::Event& event : run.settle(text))
    if (!emit(std::move(event))) return ask::Stopped{};
  std::vector<ask::Source> sources = ask::sources(vault, kNoAgent, text, run.seen());
  for (const ask::Source& source : sources)
    if (auto note = lookup(vault, source.note_id)) run.seen().opened(*note);
  std::vector<trace::TraceStep> trace =
      run.seen().trace(vault, kNoAgent, std::span<const ask::Source>(sources));
  if (!emit(ask::Event::sources(sources))) return ask::Stopped{};
  if (!emit(ask::Event::lit(std::move(trace)))) return ask::Stopped{};
  if (const auto& id = run.session_id()) {
    ask::Session session{std::string(kAgentName), *id, resume_command(setup, config, *id)};
    if (!emit(ask::Event::session(std::move(session)))) return ask::Stopped{};
  }
  return Finished{ask::Answer{text, std::move(sources)}, run.session_id()};
}

}  // namespace quorvane::app::claude_code
