// The release document GitHub (or a mirror) sends: pick_asset on any JSON, and the
// "sha256:<hex>" digest kept with the picked asset. Input: a JSON text, taken both as the
// "assets" array itself and as a release object holding one.
#include <nlohmann/json.hpp>

#include "fuzz_util.h"
#include "installer/ccswitch_download.h"

using namespace tessary;
using nlohmann::json;

namespace {

bool is_dmg_name(const json& v) {
  if (!v.is_string()) return false;
  const auto& n = v.get_ref<const std::string&>();
  return n.size() >= 4 && n.compare(n.size() - 4, 4, ".dmg") == 0;
}

void check(const json& assets) {
  const auto picked = installer::pick_asset(assets);

  // The first element that qualifies, found independently.
  const json* first = nullptr;
  if (assets.is_array()) {
    for (const auto& e : assets) {
      if (!e.is_object()) continue;
      const auto name = e.find("name");
      const auto url = e.find("browser_download_url");
      if (name == e.end() || url == e.end() || !url->is_string() || !is_dmg_name(*name)) continue;
      first = &e;
      break;
    }
  }
  FUZZ_CHECK(picked.has_value() == (first != nullptr));
  if (!picked) return;
  FUZZ_CHECK(picked->name == (*first)["name"].get<std::string>());
  FUZZ_CHECK(picked->url == (*first)["browser_download_url"].get<std::string>());

  // A digest is kept only as 64 lower-case hex digits, and only from "sha256:<hex>".
  if (picked->sha256) {
    const auto& sha = *picked->sha256;
    FUZZ_CHECK(sha.size() == 64);
    FUZZ_CHECK(sha.find_first_not_of("0123456789abcdef") == std::string::npos);
    const auto digest = first->find("digest");
    FUZZ_CHECK(digest != first->end() && digest->is_string());
    const auto& text = digest->get_ref<const std::string&>();
    FUZZ_CHECK(text.size() == 71 && text.compare(0, 7, "sha256:") == 0);
    for (std::size_t i = 0; i < 64; ++i) {
      char c = text[7 + i];
      if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
      FUZZ_CHECK(c == sha[i]);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const json doc = json::parse(fuzz::as_text(data, size), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return 0;
  check(doc);
  if (doc.is_object()) {
    if (const auto assets = doc.find("assets"); assets != doc.end()) check(*assets);
  }
  return 0;
}
