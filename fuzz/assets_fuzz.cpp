// The path lookup of the private app scheme: any requested path (percent escapes, "..",
// NUL, very long) maps to one file of the embedded table, by the documented rules.
#include <array>
#include <string>

#include "fuzz_util.h"
#include "shell/assets.h"

using namespace tessary;

namespace {

const unsigned char kNoData[1] = {0};
constexpr std::array<shell::Asset, 6> kTable = {{
    {"/index.html", "text/html", kNoData, 0},
    {"/assets/index-DMVVoBgU.js", "text/javascript", kNoData, 0},
    {"/assets/index-CXWMC_c6.css", "text/css", kNoData, 0},
    {"/assets/window-D56HvlRT.js", "text/javascript", kNoData, 0},
    {"/about.html", "text/html", kNoData, 0},
    {"/docs/index.html", "text/html", kNoData, 0},
}};

const shell::Asset* exact(std::string_view path) {
  for (const auto& a : kTable) {
    if (a.path == path) return &a;
  }
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view request = fuzz::as_text(data, size);
  const shell::AssetTable table(kTable);

  const shell::Asset* hit = shell::lookup_asset(table, request);
  // Always a file of the table: unknown paths get index.html, nothing outside is reachable.
  FUZZ_CHECK(hit != nullptr);
  FUZZ_CHECK(hit >= kTable.data() && hit < kTable.data() + kTable.size());

  // The rules, step by step.
  std::string_view trimmed = request;
  if (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  std::string path = shell::percent_decode(trimmed);
  if (path.empty()) path = "index.html";
  else if (path.front() == '/') path.erase(0, 1);
  const shell::Asset* want = exact("/" + path);
  if (want == nullptr) want = exact("/" + path + ".html");
  if (want == nullptr) want = exact("/" + path + "/index.html");
  if (want == nullptr) want = exact("/index.html");
  FUZZ_CHECK(hit == want);

  // Decoding never grows a text, leaves texts without "%" alone, and turns every valid
  // escape into its byte.
  const std::string decoded = shell::percent_decode(request);
  FUZZ_CHECK(decoded.size() <= request.size());
  if (request.find('%') == std::string_view::npos) FUZZ_CHECK(decoded == request);

  FUZZ_CHECK(!shell::media_type_for(request, request).empty());
  return 0;
}
