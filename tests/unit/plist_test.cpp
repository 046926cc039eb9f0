// The property-list reader against the two forms macOS writes, and version order.
#include "base/plist.h"

#include <gtest/gtest.h>

#include <string>

namespace tessary::plist {
namespace {

// An Info.plist as Xcode writes it, with values of other types before the one read.
const std::string kXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>CFBundleURLTypes</key>
	<array>
		<dict>
			<key>LSMinimumSystemVersion</key>
			<string>99.0</string>
			<key>CFBundleURLSchemes</key>
			<array><string>ccswitch</string></array>
		</dict>
	</array>
	<!-- <key>LSMinimumSystemVersion</key><string>1.0</string> -->
	<key>LSRequiresNativeExecution</key>
	<true/>
	<key>NSHumanReadableCopyright</key>
	<string>&lt;CC&gt; &amp; co</string>
	<key>Empty</key>
	<string/>
	<key>LSMinimumSystemVersion</key>
	<string>12.0</string>
</dict>
</plist>
)";

// The same kind of dictionary in binary form (written by Python's plistlib): ASCII keys,
// a UTF-16 string, a boolean, a nested array of dictionaries.
const std::string kBinary(
    "\x62\x70\x6c\x69\x73\x74\x30\x30\xd6\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0e\x0f\x10\x5f\x10\x12"
    "\x43\x46\x42\x75\x6e\x64\x6c\x65\x49\x64\x65\x6e\x74\x69\x66\x69\x65\x72\x5f\x10\x1a\x43\x46\x42"
    "\x75\x6e\x64\x6c\x65\x53\x68\x6f\x72\x74\x56\x65\x72\x73\x69\x6f\x6e\x53\x74\x72\x69\x6e\x67\x5f"
    "\x10\x10\x43\x46\x42\x75\x6e\x64\x6c\x65\x55\x52\x4c\x54\x79\x70\x65\x73\x5f\x10\x16\x4c\x53\x4d"
    "\x69\x6e\x69\x6d\x75\x6d\x53\x79\x73\x74\x65\x6d\x56\x65\x72\x73\x69\x6f\x6e\x5f\x10\x19\x4c\x53"
    "\x52\x65\x71\x75\x69\x72\x65\x73\x4e\x61\x74\x69\x76\x65\x45\x78\x65\x63\x75\x74\x69\x6f\x6e\x5f"
    "\x10\x18\x4e\x53\x48\x75\x6d\x61\x6e\x52\x65\x61\x64\x61\x62\x6c\x65\x43\x6f\x70\x79\x72\x69\x67"
    "\x68\x74\x5f\x10\x14\x63\x6f\x6d\x2e\x63\x63\x73\x77\x69\x74\x63\x68\x2e\x64\x65\x73\x6b\x74\x6f"
    "\x70\x56\x33\x2e\x31\x36\x2e\x32\xa1\x0a\xd1\x0b\x0c\x5f\x10\x12\x43\x46\x42\x75\x6e\x64\x6c\x65"
    "\x55\x52\x4c\x53\x63\x68\x65\x6d\x65\x73\xa1\x0d\x58\x63\x63\x73\x77\x69\x74\x63\x68\x54\x31\x32"
    "\x2e\x30\x09\x64\x72\x48\x67\x43\x00\x20\x00\xa9\x08\x15\x2a\x47\x5a\x73\x8f\xaa\xc1\xc8\xca\xcd"
    "\xe2\xe4\xed\xf2\xf3\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x11\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xfc",
    301);

TEST(Plist, ReadsTopLevelStringsOfXmlAndBinaryLists) {
  EXPECT_EQ(top_level_string(kXml, "LSMinimumSystemVersion"), "12.0");  // not the nested one
  EXPECT_EQ(top_level_string(kXml, "NSHumanReadableCopyright"), "<CC> & co");
  EXPECT_EQ(top_level_string(kXml, "Empty"), "");
  EXPECT_EQ(top_level_string(kXml, "LSRequiresNativeExecution"), std::nullopt);  // not a string
  EXPECT_EQ(top_level_string(kXml, "CFBundleURLSchemes"), std::nullopt);  // only nested

  EXPECT_EQ(top_level_string(kBinary, "LSMinimumSystemVersion"), "12.0");
  EXPECT_EQ(top_level_string(kBinary, "CFBundleShortVersionString"), "3.16.2");
  EXPECT_EQ(top_level_string(kBinary, "NSHumanReadableCopyright"), "版权 ©");
  EXPECT_EQ(top_level_string(kBinary, "LSRequiresNativeExecution"), std::nullopt);
  EXPECT_EQ(top_level_string(kBinary, "Missing"), std::nullopt);
}

TEST(Plist, DamagedListsGiveNothingAndAreNeverReadOutOfBounds) {
  // Every truncation of both forms, and every single-byte change of the binary one.
  for (std::size_t n = 0; n < kBinary.size(); ++n) {
    (void)top_level_string(kBinary.substr(0, n), "LSMinimumSystemVersion");
    EXPECT_EQ(top_level_string(kXml.substr(0, n), "LSMinimumSystemVersion"), std::nullopt);
  }
  for (std::size_t i = 0; i < kBinary.size(); ++i) {
    for (unsigned char v : {0x00, 0x0f, 0x5f, 0xd0, 0xff}) {
      std::string damaged = kBinary;
      damaged[i] = static_cast<char>(v);
      (void)top_level_string(damaged, "LSMinimumSystemVersion");
    }
  }
  EXPECT_EQ(top_level_string("", "LSMinimumSystemVersion"), std::nullopt);
  EXPECT_EQ(top_level_string("new", "LSMinimumSystemVersion"), std::nullopt);
  EXPECT_EQ(top_level_string("<plist><array><string>12.0</string></array></plist>", "x"), std::nullopt);
}

TEST(Plist, VersionsCompareNumericallyByComponent) {
  struct Case { const char* a; const char* b; int order; };
  const Case cases[] = {
      {"10.13.6", "12.0", -1}, {"12.0", "12", 0},      {"12.0.1", "12.0", 1},
      {"10.15", "10.9", 1},    {"14.5", "12.0", 1},    {"10.13", "10.13.0", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " " << c.b;
  for (const char* bad : {"", "12.", ".12", "12..0", "12.0b1", "v12"}) {
    EXPECT_EQ(compare_versions(bad, "12.0"), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace tessary::plist
