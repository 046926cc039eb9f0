// The channel value of run_installation's onProgress argument: "__CHANNEL__:<decimal id>".
// Accepted exactly when the text is the prefix followed by 1 to 20 decimal digits whose
// value fits in 64 bits; the id read back is that value.
#include <string>

#include "fuzz_util.h"
#include "base/channel.h"

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const auto id = parse_channel_value(text);

  bool expect = text.substr(0, CHANNEL_PREFIX.size()) == CHANNEL_PREFIX;
  std::string_view digits = expect ? text.substr(CHANNEL_PREFIX.size()) : std::string_view{};
  expect = expect && !digits.empty() && digits.size() <= 20 &&
           digits.find_first_not_of("0123456789") == std::string_view::npos;
  if (expect) {
    // Compare with 2^64 - 1 as text, leading zeros removed.
    std::string_view v = digits.substr(std::min(digits.find_first_not_of('0'), digits.size()));
    constexpr std::string_view kMax = "18446744073709551615";
    expect = v.size() < kMax.size() || (v.size() == kMax.size() && v <= kMax);
    if (expect && id) {
      FUZZ_CHECK(std::to_string(*id) == (v.empty() ? std::string("0") : std::string(v)));
    }
  }
  FUZZ_CHECK(id.has_value() == expect);
  if (id) {
    FUZZ_CHECK(parse_channel_value(std::string(CHANNEL_PREFIX) + std::to_string(*id)) == id);
  }
  return 0;
}
