/*
 * Holds a read-only view of the embedded asset table and the content security policy built once
 * from the script hashes. `fetch` normalises a request path, tries a fixed list of candidate
 * entries through `find`, and Brotli-decodes the first hit on every request. `content_type_for`
 * picks the MIME type from the matched entry's extension.
 */
#include "shell/asset_provider.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>

namespace morvo {

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Each hash is appended to script-src after 'self', separated by spaces. With no hashes, scripts
// are limited to 'self'.
std::string build_policy(std::span<const std::string_view> script_hashes) {
  std::string scripts = "'self'";
  for (auto h : script_hashes) {
    scripts += ' ';
    scripts += h;
  }
  // Styles allow inline rules: the editors and virtual grids set styles at
  // run time, and a style cannot run code.
  return "default-src 'self'; script-src " + scripts +
         "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; "
         "connect-src 'self'; worker-src 'self' blob:; object-src 'none'; frame-src 'none'; "
         "child-src 'none'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'";
}

}  // namespace

AssetProvider::AssetProvider(std::span<const EmbeddedAsset> assets,
                             std::span<const std::string_view> script_hashes)
    : assets_(assets), csp_(build_policy(script_hashes)) {}

// The function-local static is constructed on the first call only, and C++ makes that
// initialisation happen once even with concurrent callers.
const AssetProvider& AssetProvider::embedded() {
  static const AssetProvider provider(embedded_assets(), embedded_script_hashes());
  return provider;
}

// This is a linear scan comparing the whole path exactly, so "/index.html" and "index.html" are
// different keys.
const EmbeddedAsset* AssetProvider::find(std::string_view path) const {
  for (const auto& a : assets_) {
    if (a.path == path) return &a;
  }
  return nullptr;
}

Result<ServedAsset> AssetProvider::fetch(std::string_view request_path) const {
  // Repeated leading slashes are stripped, so "//a" and "/a" both become the key "/a".
  std::string_view p = request_path;
  while (!p.empty() && p.front() == '/') p.remove_prefix(1);
  const std::string base = "/" + std::string(p);
  std::array<std::string, 4> tries;
  if (p.empty()) {
    tries = {"/index.html", "", "", ""};
  } else {
    // For "/foo", the candidates are "/foo", "/foo.html", "/foo/index.html" and finally
    // "/index.html". Any unknown path is therefore answered with the start page, typed text/html.
    tries = {base, base + ".html", base + "/index.html", "/index.html"};
  }
  for (const auto& candidate : tries) {
    if (candidate.empty()) continue;
    const EmbeddedAsset* asset = find(candidate);
    if (asset == nullptr) continue;
    // A decode failure on the matched entry becomes the answer; later candidates are not tried.
    MORVO_TRY(auto bytes, brotli_decompress(asset->compressed, asset->size));
    // The content type comes from the entry that was found, not from the requested path.
    return ServedAsset{std::string(asset->path), std::string(content_type_for(asset->path)),
                       std::move(bytes)};
  }
  return make_error("asset not found: " + std::string(request_path));
}

std::string_view content_type_for(std::string_view path) {
  struct Entry {
    std::string_view ext, type;
  };
  static constexpr Entry kTypes[] = {
      {".html", "text/html"},       {".css", "text/css"},          {".js", "text/javascript"},
      {".mjs", "text/javascript"},  {".png", "image/png"},         {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},     {".json", "application/json"}, {".woff2", "font/woff2"},
      {".woff", "font/woff"},       {".wasm", "application/wasm"}, {".txt", "text/plain"},
  };
  // The first matching suffix wins. No entry is a suffix of another ("a.json" does not end in
  // ".js"), so the order of the table does not change the result.
  for (const auto& e : kTypes) {
    if (ends_with(path, e.ext)) return e.type;
  }
  return "application/octet-stream";
}

Result<std::string> brotli_decompress(std::string_view compressed, size_t size) {
  std::string out(size, '\0');
  // `decoded` goes in as the buffer's capacity and comes back as the number of bytes actually
  // written.
  size_t decoded = size;
  // The buffer holds exactly `size` bytes: a longer stream fails to decode.
  BrotliDecoderResult r = BrotliDecoderDecompress(
      compressed.size(), reinterpret_cast<const uint8_t*>(compressed.data()), &decoded,
      reinterpret_cast<uint8_t*>(out.data()));
  // A stream that ends early reports success with fewer bytes. Comparing `decoded` with `size`
  // turns that case into an error too.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || decoded != size) {
    return make_error("corrupt embedded asset");
  }
  return out;
}

}  // namespace morvo
