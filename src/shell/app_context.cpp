/*
 * Parses the compiled-in version text into a SemanticVersion and builds the AppContext. Start-up
 * is refused by exception when the version, the icon size or the start page does not check out.
 */
#include "shell/app_context.h"

#include <charconv>
#include <stdexcept>

#include "shell/embedded_assets.h"

namespace morvo {

namespace {

bool parse_number(std::string_view s, unsigned& out) {
  // This rejects empty text and leading zeros such as "01", while "0" itself passes. `from_chars`
  // rejects signs and reports overflow of `unsigned`, which also yields false.
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

bool parse_semantic_version(std::string_view text, SemanticVersion& out) {
  SemanticVersion v;
  // The build part is split off first, so in "1.2.3-rc+b-1" the build is "b-1" and the pre-release
  // is "rc". A hyphen inside the build is never taken as the pre-release marker.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (v.build.empty()) return false;
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(text.substr(dash + 1));
    if (v.pre_release.empty()) return false;
    text = text.substr(0, dash);
  }
  auto d1 = text.find('.');
  auto d2 = d1 == std::string_view::npos ? d1 : text.find('.', d1 + 1);
  // Fewer than two dots fails here. Extra dots land in the patch text ("3.4"), which
  // `parse_number` rejects because it does not consume everything.
  if (d2 == std::string_view::npos) return false;
  if (!parse_number(text.substr(0, d1), v.major) ||
      !parse_number(text.substr(d1 + 1, d2 - d1 - 1), v.minor) ||
      !parse_number(text.substr(d2 + 1), v.patch)) {
    return false;
  }
  out = std::move(v);
  return true;
}

AppContext app_context() {
  AppContext ctx;
  ctx.assets = &AssetProvider::embedded();
  if (!parse_semantic_version(ctx.config.version, ctx.package.version)) {
    throw std::runtime_error("invalid package version " + ctx.config.version);
  }
  ctx.grant = CapabilityGrant::application();
  ctx.window_icon_rgba = window_icon_rgba();
  // 32 × 32 pixels × 4 bytes per pixel is 4,096 bytes. Any other length means the icon is not in
  // the expected form.
  if (ctx.window_icon_rgba.size() != 32 * 32 * 4) throw std::runtime_error("window icon is not 32x32 RGBA");
  if (ctx.assets->find("/index.html") == nullptr) throw std::runtime_error("start page missing from the assets");
  return ctx;
}

}  // namespace morvo
