/*
 * Checks the embedded UI assets against the built files under MORVO_UI_DIST. Each file must be
 * stored brotli-compressed and served byte-equal, and the build must hold one page, one script and
 * one style sheet. Content types and the content security policy must match what is served. A
 * small hand-built table exercises the path fall-back rules, and brotli_decompress must reject
 * wrong sizes and input that is not brotli.
 */
#include "shell/asset_provider.h"

#include <brotli/encode.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "shell/embedded_assets.h"

namespace morvo {
namespace {

namespace fs = std::filesystem;

// Keys each regular file as an asset path: "/" plus its relative path with forward slashes, so
// dist/assets/app.js becomes "/assets/app.js".
std::map<std::string, std::string> dist_files() {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(MORVO_UI_DIST)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    files["/" + fs::relative(e.path(), MORVO_UI_DIST).generic_string()] = s.str();
  }
  return files;
}

// Returns the first embedded path ending in ".js", or "" when there is none.
std::string path_of_script() {
  for (const auto& a : embedded_assets()) {
    if (a.path.size() > 3 && a.path.substr(a.path.size() - 3) == ".js") return std::string(a.path);
  }
  return "";
}

TEST(AssetProviderTest, ServesEveryBuiltFileByteEqual) {
  const auto files = dist_files();
  ASSERT_FALSE(files.empty());
  // Equal counts plus a lookup for each file mean the embedded table holds exactly the built
  // files.
  ASSERT_EQ(embedded_assets().size(), files.size());
  const auto& provider = AssetProvider::embedded();
  for (const auto& [path, bytes] : files) {
    SCOPED_TRACE(path);
    const EmbeddedAsset* stored = provider.find(path);
    ASSERT_NE(stored, nullptr);
    EXPECT_NE(stored->compressed, bytes);  // stored compressed, served decompressed
    auto served = provider.fetch(path);
    ASSERT_TRUE(served.ok()) << served.error_text();
    EXPECT_EQ(served->path, path);
    EXPECT_TRUE(served->bytes == bytes);
  }
}

TEST(AssetProviderTest, BuildHasOnePageOneScriptOneStyleSheet) {
  int scripts = 0, sheets = 0;
  for (const auto& a : embedded_assets()) {
    if (a.path == "/index.html") continue;
    // Every file other than the page must sit under /assets/.
    ASSERT_EQ(a.path.substr(0, 8), "/assets/") << a.path;
    scripts += a.path.size() > 3 && a.path.substr(a.path.size() - 3) == ".js";
    sheets += a.path.size() > 4 && a.path.substr(a.path.size() - 4) == ".css";
  }
  EXPECT_EQ(scripts, 1);
  EXPECT_EQ(sheets, 1);
  auto page = AssetProvider::embedded().fetch("/index.html");
  ASSERT_TRUE(page.ok());
  EXPECT_NE(page->bytes.find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(page->bytes.find("<div id=\"root\"></div>"), std::string::npos);
  EXPECT_NE(page->bytes.find("<script type=\"module\" crossorigin src=\"" + path_of_script() + "\">"),
            std::string::npos);
  // No inline script: the only script element has a source.
  size_t first = page->bytes.find("<script");
  EXPECT_EQ(page->bytes.find("<script", first + 1), std::string::npos);
}

TEST(AssetProviderTest, ContentTypesFollowTheServedFile) {
  const auto& provider = AssetProvider::embedded();
  for (const auto& a : embedded_assets()) {
    auto served = provider.fetch(a.path);
    ASSERT_TRUE(served.ok());
    std::string_view expected = a.path.ends_with(".html") ? "text/html"
                                : a.path.ends_with(".css")  ? "text/css"
                                : a.path.ends_with(".js")   ? "text/javascript"
                                                            : "";
    EXPECT_EQ(served->content_type, expected) << a.path;
  }
  EXPECT_EQ(content_type_for("/icons/32x32.png"), "image/png");
  EXPECT_EQ(content_type_for("/blob.bin"), "application/octet-stream");
}

// Compresses with brotli defaults into a buffer of the maximum possible size, then trims it to the
// written length; a failure is recorded as a test failure.
std::string compress(const std::string& text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()), '\0');
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                    text.size(), reinterpret_cast<const uint8_t*>(text.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// A small table of its own shows the whole fall-back chain.
TEST(AssetProviderTest, FallBackChain) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"/index.html", "start"}, {"/about.html", "about"}, {"/docs/index.html", "docs"},
      {"/assets/app.js", "js"}};
  std::vector<std::string> stored;
  for (const auto& f : files) stored.push_back(compress(f.second));
  std::vector<EmbeddedAsset> table;
  // Each entry holds the path, the compressed bytes and the original size, which decompression
  // must match exactly.
  for (size_t i = 0; i < files.size(); ++i) table.push_back({files[i].first, stored[i], files[i].second.size()});
  AssetProvider provider(table, {});

  // Empty and "/" map to /index.html, "/about" gains ".html", "/docs" gains "/index.html", a
  // missing leading slash is added, and an unknown path falls back to the start page.
  const struct {
    const char* request;
    const char* served_path;
  } cases[] = {
      {"/index.html", "/index.html"},   {"", "/index.html"},          {"/", "/index.html"},
      {"/about", "/about.html"},        {"/docs", "/docs/index.html"}, {"/assets/app.js", "/assets/app.js"},
      {"/no/such/page", "/index.html"}, {"assets/app.js", "/assets/app.js"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto served = provider.fetch(c.request);
    ASSERT_TRUE(served.ok()) << served.error_text();
    EXPECT_EQ(served->path, c.served_path);
  }
  EXPECT_EQ(provider.fetch("/about")->bytes, "about");
  EXPECT_EQ(provider.fetch("/about")->content_type, "text/html");

  // Without a start page, a miss is an error.
  AssetProvider no_start(std::span<const EmbeddedAsset>(table).subspan(1), {});
  auto miss = no_start.fetch("/nothing");
  ASSERT_FALSE(miss.ok());
  EXPECT_EQ(miss.error_text(), "asset not found: /nothing");
}

TEST(AssetProviderTest, CorruptStreamIsAnErrorNotGarbage) {
  std::string stored = compress("hello world");
  // "hello world" is 11 bytes, so both 5 and 50 must fail.
  EXPECT_FALSE(brotli_decompress(stored, 5).ok());   // shorter than the stream
  EXPECT_FALSE(brotli_decompress(stored, 50).ok());  // longer than the stream
  EXPECT_FALSE(brotli_decompress("not brotli at all", 11).ok());
  EXPECT_EQ(*brotli_decompress(stored, 11), "hello world");
}

// Builds a CSP hash source in the form 'sha256-<base64 of the digest>' from the served bytes.
std::string sha256_source(const std::string& bytes) {
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(bytes.data()), static_cast<gssize>(bytes.size()));
  guint8 digest[32];
  gsize len = sizeof digest;
  g_checksum_get_digest(sum, digest, &len);
  g_checksum_free(sum);
  gchar* b64 = g_base64_encode(digest, len);
  std::string out = "'sha256-" + std::string(b64) + "'";
  g_free(b64);
  return out;
}

TEST(AssetProviderTest, ScriptHashMatchesTheServedScript) {
  auto hashes = embedded_script_hashes();
  ASSERT_EQ(hashes.size(), 1u);
  // 53 = 8 for "'sha256-", 44 for the base64 of a 32-byte digest, and 1 for the closing quote.
  EXPECT_EQ(hashes[0].size(), 53u);
  auto script = AssetProvider::embedded().fetch(path_of_script());
  ASSERT_TRUE(script.ok());
  EXPECT_EQ(hashes[0], sha256_source(script->bytes));
  const std::string& csp = AssetProvider::embedded().content_security_policy();
  EXPECT_NE(csp.find("script-src 'self' " + std::string(hashes[0]) + ";"), std::string::npos);
  for (const char* directive : {"object-src 'none'", "frame-src 'none'", "frame-ancestors 'none'",
                                "connect-src 'self'", "default-src 'self'"}) {
    EXPECT_NE(csp.find(directive), std::string::npos) << directive;
  }
  // The policy must never allow eval.
  EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
}

TEST(AssetProviderTest, WindowIconIsTheFirstIconImage) {
  ASSERT_EQ(window_icon_rgba().size(), 32u * 32u * 4u);
  // Corners of the rounded square are transparent, the middle is opaque.
  auto alpha = [](int x, int y) { return static_cast<unsigned char>(window_icon_rgba()[(y * 32 + x) * 4 + 3]); };
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(16, 16), 255);
}

}  // namespace
}  // namespace morvo
