// Serving the embedded front end: path resolution, Brotli decoding, the HTML policy and the
// content type.
#include "app/backend/desk/asset_server.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "core/util/unicode.h"

namespace quorvane::desk {

namespace {

// Returns 0 to 15 for a hexadecimal digit of either case and -1 for any other character, so 'f'
// gives 15. Callers test for a negative result before combining digits.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%" and two hexadecimal digits become that byte; any other "%" stays. The bytes are then
// read as UTF-8 with malformed sequences replaced.
std::string percent_decode_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the string, so a "%" with fewer than two characters after it is
    // copied as it stands.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]);
      int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // "%2F" gives 2 * 16 + 15 = 47, the byte for '/'.
        out.push_back(static_cast<char>(hi * 16 + lo));
        // With the loop's own increment this steps past the whole escape. Output is never scanned
        // again, so "%2541" becomes "%41" and not "A".
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  // The UTF-8 check waits for the whole string because one character may span several escapes, as
  // in "%C3%A9".
  return util::lossy(out);
}

// Only `s` is lowered, so `suffix` must already be in lower case or it never matches.
bool ends_with_ci(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  return util::ascii_lower(s.substr(s.size() - suffix.size())) == suffix;
}

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() &&
         (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) {
    s.remove_prefix(1);
  }
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

// Splits a directive's value into its source expressions.
std::vector<std::string_view> sources_of(std::string_view directive) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < directive.size()) {
    while (i < directive.size() && (directive[i] == ' ' || directive[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < directive.size() && directive[i] != ' ' && directive[i] != '\t') ++i;
    if (i > start) out.push_back(directive.substr(start, i - start));
  }
  // The views point into the caller's text and are valid only as long as it is. The first one is
  // the directive's name; a blank directive gives an empty list.
  return out;
}

// Rebuilds the base policy directive by directive, adding 'self' (if absent) and the script
// digests to script-src. With base "img-src *; script-src 'self'" and one digest D, the result is
// "img-src *; script-src 'self' D". An empty base gives "script-src 'self' D".
std::string build_html_policy(std::string_view base, std::span<const std::string_view> digests) {
  auto add_sources = [&](std::string& directive, bool has_self) {
    if (!has_self) directive += " 'self'";
    for (auto d : digests) {
      directive += ' ';
      directive += d;
    }
  };
  std::string out;
  bool extended = false;
  std::size_t pos = 0;
  while (pos <= base.size()) {
    std::size_t end = base.find(';', pos);
    if (end == std::string_view::npos) end = base.size();
    std::string_view raw = trim_ascii(base.substr(pos, end - pos));
    pos = end + 1;
    if (raw.empty()) continue;
    std::string directive(raw);
    // Taken from `raw`, not from `directive`: appending to `directive` below may move its buffer,
    // which would leave these views dangling.
    auto sources = sources_of(raw);
    // Only the first script-src is extended, since browsers ignore later directives of the same
    // name within one policy.
    if (!extended && !sources.empty() && util::ascii_lower(sources.front()) == "script-src") {
      bool has_self = std::find(sources.begin() + 1, sources.end(), "'self'") != sources.end();
      add_sources(directive, has_self);
      extended = true;
    }
    if (!out.empty()) out += "; ";
    out += directive;
  }
  // Without a script-src of its own, the page's scripts would fall under default-src, or under no
  // limit if that is absent too, and the digests would appear nowhere.
  if (!extended) {
    std::string directive = "script-src";
    add_sources(directive, false);
    if (!out.empty()) out += "; ";
    out += directive;
  }
  return out;
}

struct DecoderDeleter {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

// Decodes one complete Brotli stream in chunks, as the decoded size is not known beforehand.
// Empty, damaged or truncated input gives nullopt, never partial output.
std::optional<std::string> brotli_decode(std::span<const std::uint8_t> stream) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::nullopt;
  std::string out;
  std::array<std::uint8_t, 64 * 1024> chunk;
  const std::uint8_t* next_in = stream.data();
  std::size_t avail_in = stream.size();
  for (;;) {
    std::uint8_t* next_out = chunk.data();
    std::size_t avail_out = chunk.size();
    auto rc = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out,
                                            nullptr);
    // Output is taken before the result is examined, because the call that reports success can
    // also deliver the last bytes. The decoder lowers `avail_out` by what it wrote, so the
    // difference is the chunk's filled length.
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - avail_out);
    if (rc == BROTLI_DECODER_RESULT_SUCCESS) {
      // Bytes after the end of the stream mean the entry is not one stream.
      if (avail_in != 0) return std::nullopt;
      return out;
    }
    if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // An error, or a stream cut short (more input needed, and there is none).
    return std::nullopt;
  }
}

// The size test comes first, so `substr` is never asked for a position past the end.
bool starts_with_bytes(std::string_view bytes, std::string_view magic, std::size_t at = 0) {
  return bytes.size() >= at + magic.size() && bytes.substr(at, magic.size()) == magic;
}

using namespace std::string_view_literals;

// The type the bytes themselves show, or empty.
std::string_view sniff(std::string_view b) {
  if (starts_with_bytes(b, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (starts_with_bytes(b, "\xff\xd8\xff"sv)) return "image/jpeg";
  if (starts_with_bytes(b, "GIF87a"sv) || starts_with_bytes(b, "GIF89a"sv)) return "image/gif";
  if (starts_with_bytes(b, "RIFF"sv) && starts_with_bytes(b, "WEBP"sv, 8)) return "image/webp";
  // The `sv` suffix keeps the literal's full length. Read as a plain C string, this signature
  // would end at its first zero byte and match everything.
  if (starts_with_bytes(b, "\x00\x00\x01\x00"sv)) return "image/x-icon";
  if (starts_with_bytes(b, "wOF2"sv)) return "font/woff2";
  if (starts_with_bytes(b, "wOFF"sv)) return "font/woff";
  if (starts_with_bytes(b, "\x00\x01\x00\x00\x00"sv)) return "font/ttf";
  if (starts_with_bytes(b, "OTTO"sv)) return "font/otf";
  // The literal is split because a hexadecimal escape takes in every hex digit that follows, and
  // the 'a' of "asm" is one.
  if (starts_with_bytes(b,
                        "\x00"
                        "asm"sv)) {
    return "application/wasm";
  }
  if (starts_with_bytes(b, "%PDF-"sv)) return "application/pdf";
  // Markup: an HTML document or an XML one, after leading white space and a byte-order mark.
  std::string_view text = b;
  if (starts_with_bytes(text, "\xef\xbb\xbf"sv)) text.remove_prefix(3);
  // The search for leading white space stops after 512 bytes, and 16 bytes of what remains are
  // enough for the longest prefix tested, "<!doctype html" with 14.
  text = trim_ascii(text.substr(0, std::min<std::size_t>(text.size(), 512)));
  std::string head = util::ascii_lower(text.substr(0, std::min<std::size_t>(text.size(), 16)));
  if (head.starts_with("<!doctype html") || head.starts_with("<html")) return "text/html";
  if (head.starts_with("<?xml")) return "text/xml";
  return {};
}

// Extensions in the table must be in lower case, as `ends_with_ci` requires. A path that matches
// none is served as plain binary data.
std::string_view by_extension(std::string_view path) {
  struct Kind {
    std::string_view ext, type;
  };
  static constexpr Kind kKinds[] = {
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".avif", "image/avif"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain"},
      {".xml", "text/xml"},
      {".webmanifest", "application/manifest+json"},
  };
  for (const auto& kind : kKinds) {
    if (ends_with_ci(path, kind.ext)) return kind.type;
  }
  return "application/octet-stream";
}

}  // namespace

// For SVG and scripts the name decides before the bytes are looked at: an SVG that opens with
// "<?xml" would otherwise be sniffed as text/xml, and browsers would not render it as an image.
// For other files the bytes win over the extension.
std::string content_type_of(std::string_view path, std::string_view bytes) {
  if (ends_with_ci(path, ".svg") || ends_with_ci(path, ".js") || ends_with_ci(path, ".mjs")) {
    return std::string(by_extension(path));
  }
  std::string_view sniffed = sniff(bytes);
  if (!sniffed.empty() && sniffed != "text/plain") return std::string(sniffed);
  return std::string(by_extension(path));
}

std::string AssetServer::html_policy() const {
  return build_html_policy(base_policy_, table_.script_digests);
}

// The binary search relies on `table_.entries` being sorted by path in byte order; an unsorted
// table would make existing assets look absent. An unknown path and an unusable entry both give
// nullopt, so the caller can't tell them apart.
std::optional<std::string> AssetServer::decode(std::string_view path) const {
  auto it = std::lower_bound(table_.entries.begin(), table_.entries.end(), path,
                             [](const AssetEntry& e, std::string_view p) { return e.path < p; });
  if (it == table_.entries.end() || it->path != path) return std::nullopt;
  // An entry that points outside the blob is as corrupt as a stream that fails to decode.
  if (std::size_t(it->offset) + it->size > table_.blob.size()) return std::nullopt;
  return brotli_decode(table_.blob.subspan(it->offset, it->size));
}

// Tries the name itself, then with ".html", then as a directory, and last the root page. "/docs/"
// is looked up as "/docs", "/docs.html", "/docs/index.html" and "/index.html". An unknown path
// therefore gets the root page, which lets the front end handle its own routes; nullopt means that
// even this page could not be decoded.
std::optional<ServedAsset> AssetServer::serve(std::string_view request_path) const {
  std::string_view trimmed = request_path;
  // One slash is removed, before decoding, so an escaped "%2F" at the end stays part of the name.
  // The request "/" becomes empty and selects index.html.
  if (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  std::string path = percent_decode_lossy(trimmed);
  std::string name =
      path.empty() ? std::string("index.html") : (path.front() == '/' ? path.substr(1) : path);

  const std::string candidates[] = {
      "/" + name,
      "/" + name + ".html",
      "/" + name + "/index.html",
      "/index.html",
  };
  for (const auto& candidate : candidates) {
    auto body = decode(candidate);
    if (!body) continue;
    ServedAsset served;
    served.path = candidate;
    served.content_type = content_type_of(candidate, *body);
    if (candidate.ends_with(".html")) served.content_security_policy = html_policy();
    // The body is moved last because `content_type_of` has to read its bytes first.
    served.body = std::move(*body);
    return served;
  }
  return std::nullopt;
}

}  // namespace quorvane::desk
