// AssetProvider: answers the web view's (and the serve transport's) page
// requests from the embedded asset table.
//
// A path is looked up as given, then with ".html" appended, then with
// "/index.html" appended, and last as "index.html"; the empty path and "/"
// stand for "index.html". The first hit is decompressed afresh (nothing is
// cached decompressed) and answered with the content type of the file that
// was found. Thread-safe: the table is read-only.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/result.h"
#include "shell/embedded_assets.h"

namespace morvo {

struct ServedAsset {
  std::string path;  // the table entry that answered
  std::string content_type;
  std::string bytes;
};

class AssetProvider {
 public:
  // `assets` and `script_hashes` must outlive the provider.
  AssetProvider(std::span<const EmbeddedAsset> assets, std::span<const std::string_view> script_hashes);

  // The provider over the compiled-in table.
  static const AssetProvider& embedded();

  // The asset for a request path (without query or fragment); the error is
  // "asset not found: <path>", or the decoder's failure.
  Result<ServedAsset> fetch(std::string_view request_path) const;

  // The entry stored under exactly `path`, or null.
  const EmbeddedAsset* find(std::string_view path) const;

  // The policy every served page carries: scripts, styles, images, fonts and
  // connections only from the page's own origin (plus the script hashes), no
  // plugins, no frames, no base or form targets elsewhere.
  const std::string& content_security_policy() const { return csp_; }

 private:
  std::span<const EmbeddedAsset> assets_;
  std::string csp_;
};

// The content type of a file name, by extension ("text/html", "text/css",
// "text/javascript", "image/png", ...; "application/octet-stream" otherwise).
std::string_view content_type_for(std::string_view path);

// Decompresses a Brotli stream that must yield exactly `size` bytes.
Result<std::string> brotli_decompress(std::string_view compressed, size_t size);

}  // namespace morvo
