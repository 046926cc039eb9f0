// Serving the embedded front-end: which file a requested path gets, and decompression.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/assets.h"
#include "support/matchers.h"

namespace tessary::shell {
namespace {
using test::IsOk;

// One-shot Brotli compression into a buffer sized by the encoder's worst-case bound plus slack.
// size goes in as the capacity and comes back as the bytes written, so the resize trims the buffer
// to the real stream. A failed encode is recorded as a test failure, not thrown.
std::string brotli(const std::string& text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 64;
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// A table like the generated one, over files of a small dist folder.
using Files = std::vector<std::pair<std::string, std::string>>;

// packed_ owns the compressed bytes that assets_ points into, so the Table must outlive every
// table it hands out. packed_ is filled completely before any pointer is taken, because a
// push_back that reallocates would move the strings and leave earlier pointers dangling.
class Table {
 public:
  explicit Table(std::vector<std::pair<std::string, std::string>> files) {
    for (auto& [path, content] : files) packed_.push_back({path, brotli(content)});
    for (const auto& [path, data] : packed_) {
      // Every asset is labelled text/plain, since the lookup and decompression tests never read
      // the type.
      assets_.push_back(Asset{path, "text/plain", reinterpret_cast<const unsigned char*>(data.data()), data.size()});
    }
  }
  AssetTable table() const { return assets_; }

 private:
  std::vector<std::pair<std::string, std::string>> packed_;
  std::vector<Asset> assets_;
};

// A static table is built and compressed once, then shared by every test. The names with a space
// and a literal %41 exercise percent-decoding.
const Table& site() {
  static const Table t({{"/index.html", "<!doctype html>home"},
                        {"/about.html", "about"},
                        {"/docs/index.html", "docs"},
                        {"/assets/app.js", "console.log(1)"},
                        {"/assets/a b.css", "body{}"},
                        {"/assets/%41.txt", "literal percent"}});
  return t;
}

TEST(AssetLookup, FindsTheFileTheRulesName) {
  // A 100,001-character request checks that a huge path still falls back instead of failing.
  const std::string long_path = "/" + std::string(100000, 'a');
  struct Case {
    std::string request;
    const char* served;
  };
  // Each row pairs a request with the asset that must be served. The string with an embedded NUL
  // is built with an explicit length of 19 so the NUL stays in it; like every other unmatched
  // name, it must reach /index.html and not null.
  const std::vector<Case> cases = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/assets/app.js", "/assets/app.js"},
      {"/assets/app.js/", "/assets/app.js"},        // one trailing slash removed
      {"/about", "/about.html"},                    // + ".html"
      {"/about/", "/about.html"},
      {"/docs", "/docs/index.html"},                // + "/index.html"
      {"/docs/", "/docs/index.html"},
      {"/assets/%61pp.js", "/assets/app.js"},       // percent-decoded
      {"/assets/a%20b.css", "/assets/a b.css"},
      {"/assets/%2541.txt", "/assets/%41.txt"},     // decoded once only
      {"/favicon.ico", "/index.html"},              // missing: index.html
      {"/assets/app.js//", "/index.html"},          // only one slash is removed
      {"/assets/../about.html", "/index.html"},     // no path arithmetic: just a missing name
      {"/..", "/index.html"},
      {"/%2e%2e/%2e%2e/etc/passwd", "/index.html"},
      {"/assets/app.js%00", "/index.html"},         // NUL is part of the name
      {std::string("/assets/app.js\0.png", 19), "/index.html"},
      {"/bad%zz%4", "/index.html"},                 // malformed escapes kept
      {long_path, "/index.html"},
  };
  for (const Case& c : cases) {
    const Asset* hit = lookup_asset(site().table(), c.request);
    // substr(0, 60) keeps failure output readable for the long path.
    ASSERT_NE(hit, nullptr) << c.request.substr(0, 60);
    EXPECT_EQ(hit->path, c.served) << c.request.substr(0, 60);
  }
}

TEST(AssetLookup, NothingWithoutAnIndexPage) {
  const Table t(Files{{"/about.html", "about"}});
  // With no /index.html there is no fallback, so a missing name yields null while /about still
  // resolves by adding ".html".
  EXPECT_EQ(lookup_asset(t.table(), "/missing"), nullptr);
  ASSERT_NE(lookup_asset(t.table(), "/about"), nullptr);
}

TEST(AssetLookup, PercentDecodingKeepsMalformedEscapes) {
  // Lower-case and upper-case hex escapes both decode; the six escaped bytes are the UTF-8 form of
  // the two characters expected.
  EXPECT_EQ(percent_decode("%E5%AE%89%e8%a3%85"), "安装");
  // A bare %, a % followed by one digit, and a % followed by non-hex characters are all copied
  // through unchanged.
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%4"), "%4");
  EXPECT_EQ(percent_decode("%g1x"), "%g1x");
  EXPECT_EQ(percent_decode("a%2Fb"), "a/b");
}

TEST(AssetContent, DecompressesWhatWasEmbedded) {
  std::string big;
  // Roughly 470 KB of mixed ASCII and multi-byte text checks that decompression returns the whole
  // output, not just a first piece.
  for (int i = 0; i < 20000; ++i) big += "line " + std::to_string(i) + " 安装程序\n";
  const Table t(Files{{"/index.html", big}});
  auto content = decompress(t.table()[0]);
  ASSERT_THAT(content, IsOk());
  EXPECT_EQ(*content, big);
}

TEST(AssetContent, CorruptStreamIsAnError) {
  // These bytes are not a Brotli stream and must produce an error result.
  const unsigned char garbage[] = {0xff, 0xff, 0xff, 0x00, 0x12};
  const Asset bad{"/index.html", "text/html", garbage, sizeof garbage};
  EXPECT_FALSE(decompress(bad).ok());

  const std::string whole = brotli("<!doctype html><p>hello</p>");
  // Half of a valid stream must be reported as an error, not returned as a shorter success.
  const Asset cut{"/index.html", "text/html", reinterpret_cast<const unsigned char*>(whole.data()), whole.size() / 2};
  EXPECT_FALSE(decompress(cut).ok());
}

TEST(AssetMediaType, FromNameThenContent) {
  // Files with a known extension are typed from their name, with no content given.
  EXPECT_EQ(media_type_for("/index.html", ""), "text/html");
  EXPECT_EQ(media_type_for("/assets/index-DMVVoBgU.js", ""), "text/javascript");
  EXPECT_EQ(media_type_for("/assets/index-CXWMC_c6.css", ""), "text/css");
  EXPECT_EQ(media_type_for("/icon.svg", ""), "image/svg+xml");
  // With no extension the content decides: leading spaces before the doctype still count as HTML.
  EXPECT_EQ(media_type_for("/page", "  <!DOCTYPE html><html>"), "text/html");
  EXPECT_EQ(media_type_for("/blob", "\x89PNG\r\n"), "image/png");
  // Content that is neither recognized by name nor sniffed falls back to application/octet-stream.
  EXPECT_EQ(media_type_for("/blob", "data"), "application/octet-stream");
}

}  // namespace
}  // namespace tessary::shell
