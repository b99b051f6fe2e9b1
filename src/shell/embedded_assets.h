// The user interface and the window icon as compiled into the executable.
//
// The definitions are generated at build time (cmake/embed_assets.mjs) from
// ui/dist and icons/icon.ico. Every asset is stored Brotli-compressed; the
// table is read-only and lives for the whole process.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace morvo {

struct EmbeddedAsset {
  std::string_view path;        // absolute: "/index.html", "/assets/index-<hash>.js"
  std::string_view compressed;  // Brotli stream
  size_t size;                  // bytes after decompression
};

// Every file of the UI build, ordered by path.
std::span<const EmbeddedAsset> embedded_assets();

// One content-security-policy source per script of the table:
// 'sha256-<standard Base64 of the SHA-256 digest of the script>'.
std::span<const std::string_view> embedded_script_hashes();

// The window icon: 32 by 32 pixels, RGBA, rows from the top (4,096 bytes).
std::string_view window_icon_rgba();

}  // namespace morvo
