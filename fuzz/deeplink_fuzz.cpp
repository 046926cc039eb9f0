// The texts that reach the provider deep links and the download log lines: pct, the link
// layout of build_provider_deeplink, and host_of.
// Input: NUL-separated fields: API key, endpoint, relay name, homepage, model; a missing
// model field means the link for "claude" without a model.
#include <optional>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "installer/ccswitch_download.h"
#include "installer/deeplink.h"

using namespace tessary;

namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // lower-case digits are not what pct writes
}

// Strict decoder of pct's output: nothing but unreserved bytes and %XX with upper-case
// hex digits; anything else is a finding.
std::string pct_decode_strict(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '%') {
      FUZZ_CHECK(i + 2 < text.size());
      const int hi = hex(text[i + 1]);
      const int lo = hex(text[i + 2]);
      FUZZ_CHECK(hi >= 0 && lo >= 0);
      const auto byte = static_cast<unsigned char>(hi * 16 + lo);
      FUZZ_CHECK(!unreserved(byte));  // unreserved bytes are never escaped
      out += static_cast<char>(byte);
      i += 2;
    } else {
      FUZZ_CHECK(unreserved(c));
      out += static_cast<char>(c);
    }
  }
  return out;
}

void check_host_of(std::string_view address) {
  const std::string host = installer::host_of(address);
  const std::size_t scheme = address.find("://");
  if (scheme == std::string_view::npos) {
    FUZZ_CHECK(host == address);
    return;
  }
  // The host starts right after the first "://" and stops before the first "/" (which
  // also ends any inner "://").
  const std::string_view rest = address.substr(scheme + 3);
  FUZZ_CHECK(rest.substr(0, host.size()) == host);
  FUZZ_CHECK(host.find('/') == std::string::npos);
  FUZZ_CHECK(host.find("://") == std::string::npos);
  if (host.size() < rest.size()) {
    FUZZ_CHECK(rest[host.size()] == '/' || rest.substr(host.size(), 3) == "://");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 8192) return 0;
  const std::string_view text = fuzz::as_text(data, size);
  auto fields = fuzz::split(text, '\0');
  fields.resize(std::max<std::size_t>(fields.size(), 4));
  const std::string& key = fields[0];
  const std::string& endpoint = fields[1];
  std::optional<std::string_view> model;
  if (fields.size() > 4) model = fields[4];

  FUZZ_CHECK(pct_decode_strict(installer::pct(text)) == text);

  installer::Env env;
  env.relay_name = fields[2];
  env.relay_homepage = fields[3];
  const std::string app = model ? "codex" : "claude";
  const std::string link = installer::build_provider_deeplink(env, app, key, endpoint, model);

  constexpr std::string_view kHead = "ccswitch://v1/import?";
  FUZZ_CHECK(link.substr(0, kHead.size()) == kHead);
  const auto params = fuzz::split(std::string_view(link).substr(kHead.size()), '&');
  std::vector<std::pair<std::string, std::string>> expected = {
      {"resource", "provider"}, {"app", app},           {"name", env.relay_name},
      {"homepage", env.relay_homepage}, {"apiKey", key}, {"endpoint", endpoint},
      {"enabled", "true"}};
  if (model) expected.emplace_back("model", std::string(*model));
  // Every value is escaped, so no input can add, drop or reorder a parameter.
  FUZZ_CHECK(params.size() == expected.size());
  for (std::size_t i = 0; i < params.size(); ++i) {
    const std::size_t eq = params[i].find('=');
    FUZZ_CHECK(eq != std::string::npos);
    FUZZ_CHECK(params[i].substr(0, eq) == expected[i].first);
    FUZZ_CHECK(pct_decode_strict(std::string_view(params[i]).substr(eq + 1)) == expected[i].second);
  }

  check_host_of(text);
  for (const auto& f : fields) check_host_of(f);
  return 0;
}
