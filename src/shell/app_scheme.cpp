/*
 * Decides what the app's window may load and answers requests of its own scheme. app_url_path is
 * the single origin test, and is_app_url, decide_navigation and serve_app_url all go through it.
 * Serving chains an asset lookup, decompression and two fixed header fields.
 */
#include "shell/app_scheme.h"

#include "base/text.h"

namespace tessary::shell {

bool is_app_url(std::string_view url) { return app_url_path(url).has_value(); }

std::optional<std::string_view> app_url_path(std::string_view url) {
  const std::string origin = std::string(APP_SCHEME) + "://" + std::string(APP_HOST);
  if (!url.starts_with(origin)) return std::nullopt;
  const std::string_view rest = url.substr(origin.size());
  // "app://main.other/", "app://main:1/" or "app://main@x/" are other origins.
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') return std::nullopt;
  return rest.substr(0, rest.find_first_of("?#"));
}

bool is_app_origin(std::string_view scheme, std::string_view host) { return scheme == APP_SCHEME && host == APP_HOST; }

bool is_external_link(std::string_view url) {
  return ascii_istarts_with(url, "https://") || ascii_istarts_with(url, "http://") || ascii_istarts_with(url, "mailto:");
}

Navigation decide_navigation(std::string_view url, bool new_context) {
  // In a new context only external links leave; even the app's own URL is refused there.
  if (new_context) return is_external_link(url) ? Navigation::open_external : Navigation::refuse;
  return is_app_url(url) ? Navigation::allow : Navigation::refuse;
}

Result<ServedFile> serve_app_path(AssetTable table, std::string_view encoded_path) {
  const Asset* asset = lookup_asset(table, encoded_path);
  if (asset == nullptr) return make_error("no page");
  Result<std::string> body = decompress(*asset);
  // A decompression failure is passed on unchanged.
  if (!body.ok()) return body.error();
  std::string media_type(asset->media_type);
  // The type comes from the table entry, not from media_type_for.
  std::vector<HeaderField> headers = {{"Content-Type", media_type}, {"Cache-Control", "no-store"}};
  return ServedFile{std::move(media_type), std::move(body).value(), std::move(headers)};
}

Result<ServedFile> serve_app_url(AssetTable table, std::string_view url) {
  const std::optional<std::string_view> path = app_url_path(url);
  if (!path) return make_error("not the app's origin");
  return serve_app_path(table, *path);
}

}  // namespace tessary::shell
