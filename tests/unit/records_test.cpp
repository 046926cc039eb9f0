#include "base/records.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace tessary {
namespace {

std::string reference(double value) {
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, ec == std::errc() ? end : buf);
}

// The number written without std::to_chars(double) is byte for byte what to_chars writes.
TEST(ShortestDecimal, SameAsToCharsOnChosenValues) {
  std::vector<double> values = {0.0, -0.0, 250.0, 1.5, 114.97809459641576, 0.1, 0.2, 0.3, 1.0 / 3,
                                1e15, 1e16, 1e17, 1e20, 1e21, 1e22, 1e23, 123456789012345680000.0,
                                9007199254740993.0, 1e-5, 1e-6, 1e-7, 0.000123, 5e-324, 2.2250738585072014e-308,
                                std::numeric_limits<double>::max(), 1.7976931348623157e308, 4.35, 2.675,
                                1024.0 * 1024 * 1024, 0.5, 100.0, 1234567.0, 12345678.9};
  // Powers of two, where the gap below is half the gap above, and their neighbours.
  for (int e = -1074; e <= 1023; ++e) {
    const double p = std::ldexp(1.0, e);
    values.insert(values.end(), {p, std::nextafter(p, 0.0), std::nextafter(p, INFINITY)});
  }
  for (double v : values) {
    EXPECT_EQ(format_shortest(v), reference(v)) << v;
    EXPECT_EQ(format_shortest(-v), reference(-v)) << -v;
  }
  EXPECT_EQ(json_double(1e20), "1e+20");
  EXPECT_EQ(json_double(-0.0), "-0.0");
  EXPECT_EQ(json_double(NAN), "null");
}

TEST(ShortestDecimal, SameAsToCharsOnRandomDoubles) {
  std::mt19937_64 rng(20261217);
  std::uniform_real_distribution<double> free_gb(0.0, 100000.0);
  int mismatches = 0;
  for (int i = 0; i < 100'000 && mismatches < 10; ++i) {
    // Every bit pattern (all exponents), and values shaped like free space in GiB.
    std::uint64_t bits = rng();
    double any;
    std::memcpy(&any, &bits, sizeof any);
    for (double v : {any, free_gb(rng)}) {
      if (!std::isfinite(v)) continue;
      const std::string got = format_shortest(v), want = reference(v);
      if (got != want) {
        ++mismatches;
        ADD_FAILURE() << "bits " << bits << ": " << got << " != " << want;
      }
    }
  }
}

}  // namespace
}  // namespace tessary
