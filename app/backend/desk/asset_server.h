// AssetServer: answers the page's requests for the embedded front end. Serving is a pure
// function of the table, the configured policy and the requested path: any thread may call
// serve() at once; the table must outlive the server.
//
// A request path is resolved as the page's own navigation needs it: a trailing "/" is
// removed and percent-escapes are decoded (invalid UTF-8 replaced); an empty path means
// "index.html"; the asset is then looked up under the path, the path + ".html", the path +
// "/index.html" and finally "index.html", so every route of the single-page application
// loads the entry document. A stream that fails to decode counts as missing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/backend/desk/asset_table.h"

namespace quorvane::desk {

struct ServedAsset {
  // The resolved asset path, such as "/index.html".
  std::string path;
  std::string content_type;
  // The decoded bytes.
  std::string body;
  // The Content-Security-Policy header; set for ".html" assets only.
  std::optional<std::string> content_security_policy;
};

class AssetServer {
 public:
  // `base_policy` is the configured policy (without or with a `script-src` directive).
  AssetServer(AssetTable table, std::string_view base_policy)
      : table_(table), base_policy_(base_policy) {}

  // The asset for a request path ("/", "/settings", "/assets/x-1a2b3c4d.js"), or nullopt
  // when not even "index.html" can be served.
  std::optional<ServedAsset> serve(std::string_view request_path) const;

  // The policy sent with HTML pages: the base policy with its `script-src` directive added or
  // extended by "'self'" (unless present) and every script digest.
  std::string html_policy() const;

 private:
  // The decoded stream of an exact path, or nullopt when missing or corrupt.
  std::optional<std::string> decode(std::string_view path) const;

  AssetTable table_;
  std::string base_policy_;
};

// The content type of an asset: recognised from the bytes; when they show nothing (or for
// ".js", ".mjs" and ".svg", always) from the name's extension. Scripts are "text/javascript",
// since module scripts are refused under any non-JavaScript type.
std::string content_type_of(std::string_view path, std::string_view bytes);

}  // namespace quorvane::desk
