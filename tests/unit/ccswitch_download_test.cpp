// Release lookup, fallback and mirrored download of the CC Switch disk image, against
// loopback stand-ins for the GitHub API, the four mirrors and the download host.
#include "installer/ccswitch_download.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "support/fake_tools.h"
#include "support/http_server.h"
#include "support/matchers.h"
#include "support/recording_channel.h"
#include "support/test_env.h"

namespace tessary::installer {
namespace {
using test::HasError;
using test::IsOk;

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using nlohmann::json;
namespace fs = std::filesystem;
using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

// One loopback host answering every path through a handler the test can swap, and
// remembering what it was asked.
class Host {
 public:
  // Every GET path is routed to one catch-all. The path and the User-Agent and Accept headers are
  // recorded for every request, including requests answered with 404.
  Host() {
    server_.routes().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      // The handler is copied under the lock and called after it is released. A slow handler, such
      // as respond_in_parts pausing between parts, then never blocks recording or a concurrent
      // answer().
      Handler h;
      {
        std::lock_guard lock(mu_);
        paths_.push_back(req.path);
        user_agents_.push_back(req.get_header_value("User-Agent"));
        accepts_.push_back(req.get_header_value("Accept"));
        h = handler_;
      }
      // With no handler set, the host answers 404. A source the test did not configure therefore
      // fails rather than succeeding by accident.
      if (h) h(req, res);
      else res.status = 404;
    });
    server_.start();
  }
  // Replaces the handler for all later requests. Tests call this between steps to change what the
  // same host serves.
  void answer(Handler h) {
    std::lock_guard lock(mu_);
    handler_ = std::move(h);
  }
  // Each getter returns a copy taken under the lock, so the caller can keep it while the server
  // thread goes on appending.
  std::vector<std::string> paths() const {
    std::lock_guard lock(mu_);
    return paths_;
  }
  std::vector<std::string> user_agents() const {
    std::lock_guard lock(mu_);
    return user_agents_;
  }
  std::vector<std::string> accepts() const {
    std::lock_guard lock(mu_);
    return accepts_;
  }
  std::string base() const { return server_.base_url(); }
  // The host:port authority, which is the form the download log lines use to name a source.
  std::string host() const { return "127.0.0.1:" + std::to_string(server_.port()); }

 private:
  test::LoopbackServer server_;
  // Mutable so the const getters can lock it.
  mutable std::mutex mu_;
  Handler handler_;
  std::vector<std::string> paths_, user_agents_, accepts_;
};

Handler respond(int status, std::string body, std::string type = "application/json") {
  // Captures the status, body and type by value, so the handler stays valid after respond returns
  // and may be called any number of times.
  return [=](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(body, type);
  };
}

// Serves `parts` as one body of declared length `total` (nothing declared when
// `chunked`), pausing between parts so each reaches the client on its own. When
// `cut_after` parts have gone out the connection is dropped.
Handler respond_in_parts(std::vector<std::string> parts, bool chunked = false,
                         std::size_t cut_after = SIZE_MAX) {
  return [=](const httplib::Request&, httplib::Response& res) {
    // The declared Content-Length is the sum of all parts, including parts that will never be sent
    // when the connection is cut.
    std::size_t total = 0;
    for (const auto& p : parts) total += p.size();
    // The position is shared through a pointer because the content provider may be copied, and
    // every copy must advance the same counter.
    auto next = std::make_shared<std::size_t>(0);
    auto provide = [=](httplib::DataSink& sink) {
      // After the last part a chunked response must be ended explicitly with done(). A sized
      // response ends once the declared length has been written.
      if (*next >= parts.size()) {
        if (chunked) sink.done();
        return true;
      }
      // Returning false from the provider makes the server drop the connection before the declared
      // length is reached.
      if (*next == cut_after) return false;  // drops the connection mid-body
      // An 80 ms pause before each part after the first lets each part reach the client
      // separately. That is what makes per-chunk progress ticks predictable.
      if (*next > 0) std::this_thread::sleep_for(std::chrono::milliseconds(80));
      const std::string& p = parts[(*next)++];
      sink.write(p.data(), p.size());
      return true;
    };
    // Chunked mode sends no Content-Length, so the client cannot know the total size in advance.
    if (chunked) {
      res.set_chunked_content_provider("application/octet-stream",
                                       [provide](std::size_t, httplib::DataSink& sink) { return provide(sink); });
    } else {
      res.set_content_provider(total, "application/octet-stream",
                               [provide](std::size_t, std::size_t, httplib::DataSink& sink) { return provide(sink); });
    }
  };
}

// Lowercase hex of the 32-byte digest, high nibble first for each byte, giving 64 characters.
std::string sha256_hex(const std::string& data) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : md) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

struct Record {
  int progress;
  std::optional<std::string> log;
};

// Parses each channel message and checks that every one belongs to the ccswitch task with status
// running. A null or non-string log becomes an empty optional.
std::vector<Record> records(const test::RecordingChannel& channel) {
  std::vector<Record> out;
  for (const auto& text : channel.messages()) {
    const json j = json::parse(text);
    EXPECT_EQ(j["taskId"], "ccswitch");
    EXPECT_EQ(j["status"], "running");
    out.push_back({j["progress"].get<int>(),
                   j["log"].is_string() ? std::optional<std::string>(j["log"]) : std::nullopt});
  }
  return out;
}

// Only the records that carry a log line, in order.
std::vector<std::string> logs(const test::RecordingChannel& channel) {
  std::vector<std::string> out;
  for (const auto& r : records(channel)) {
    if (r.log) out.push_back(*r.log);
  }
  return out;
}

// Only the progress-only records, meaning those without a log line. These are the per-chunk
// download ticks.
std::vector<int> ticks(const test::RecordingChannel& channel) {
  std::vector<int> out;
  for (const auto& r : records(channel)) {
    if (!r.log) out.push_back(r.progress);
  }
  return out;
}

platform::HttpClient make_client() {
  platform::HttpClientOptions options;
  options.connect_timeout = std::chrono::seconds(5);
  options.total_timeout = std::chrono::seconds(30);
  auto client = platform::HttpClient::create(options);
  // Turns a client creation failure into an exception, so the fixture's construction fails loudly
  // instead of leaving an unusable client.
  if (!client.ok()) throw std::runtime_error(client.error().message);
  return std::move(client).value();
}

const std::string kApiPath = "/repos/owner/cc-switch/releases/latest";

class CcswitchDownload : public ::testing::Test {
 protected:
  // The hosts, the temp directory, the recording channel and the tools list are members, so each
  // test gets fresh instances. Because temp_ is declared before env_, its path exists when the
  // constructor body builds env_.
  CcswitchDownload() : client_(make_client()) {
    // Each source a loopback host of its own (owner/cc-switch, built-in release v3.16.2).
    env_ = test::make_env(TargetOs::macos, temp_.path());
    env_.github_api_base = api_.base();
    env_.github_web_base = web_.base();
    for (const auto& p : proxies_) env_.proxy_prefixes.push_back(p.base() + "/");
    env_.github_api_timeout = std::chrono::seconds(5);
    env_.allow_plain_http = true;  // the loopback hosts speak plain http
    env_.system_temp = temp_.path();
    // The installation that follows a download is not under test here: the mount fails.
    env_.run_process = [this](const platform::ProcessSpec& spec) -> Result<platform::ProcessOutcome> {
      // Records the program and its first argument, then reports exit code 1. Any installation
      // step after a successful download therefore fails at mounting, and that failure shows the
      // download itself worked.
      tools_run_.push_back(spec.program + " " + (spec.args.empty() ? "" : spec.args[0]));
      return platform::ProcessOutcome{1, "", "no volume\n"};
    };
  }

  std::string api_url() const { return api_.base() + kApiPath; }
  // Addresses in the shape expected for the repository's own release downloads, but on the
  // loopback web host.
  std::string release_address(const std::string& rest) const {
    return web_.base() + "/owner/cc-switch/releases/download/" + rest;
  }

  Host api_;
  std::array<Host, 4> proxies_;
  Host web_;
  test::TempDir temp_;
  Env env_;
  platform::HttpClient client_;
  test::RecordingChannel channel_;
  std::vector<std::string> tools_run_;
};

// A minimal release document: a tag plus whatever assets the test passes in.
json release_with(json assets) { return json{{"tag_name", "v3.20.0"}, {"assets", std::move(assets)}}; }

// Uses the macOS disk-image name, and adds a digest member only when one is given, so tests can
// cover both cases.
json dmg_asset(const std::string& url, std::optional<std::string> digest = std::nullopt) {
  json a{{"name", "CC-Switch-v3.20.0-macOS.dmg"}, {"browser_download_url", url}};
  if (digest) a["digest"] = *digest;
  return a;
}

// ---- pure parts ----

TEST(PickAsset, TakesTheFirstLowerCaseDmgWithTextFields) {
  struct Case {
    const char* what;
    json assets;
    std::optional<std::string> name;
  };
  // Each case lists assets in order and the name expected to be picked. An asset qualifies only
  // when it is an object with a text name ending in lower-case ".dmg" and a text download address.
  const std::vector<Case> cases = {
      {"first disk image wins",
       json::array({{{"name", "CC-Switch.zip"}, {"browser_download_url", "u1"}},
                    {{"name", "CC-Switch-v3.20.0-macOS.dmg"}, {"browser_download_url", "u2"}},
                    {{"name", "extra.dmg"}, {"browser_download_url", "u3"}}}),
       "CC-Switch-v3.20.0-macOS.dmg"},
      {"address not text is passed over",
       json::array({{{"name", "a.dmg"}, {"browser_download_url", 5}},
                    {{"name", "b.dmg"}, {"browser_download_url", nullptr}},
                    {{"name", "c.dmg"}, {"browser_download_url", "u"}}}),
       "c.dmg"},
      {"upper-case extension does not qualify",
       json::array({{{"name", "A.DMG"}, {"browser_download_url", "u"}}}), std::nullopt},
      {"a name of just .dmg qualifies", json::array({{{"name", ".dmg"}, {"browser_download_url", "u"}}}),
       ".dmg"},
      {"non-objects and missing members are passed over",
       json::array({"x.dmg", 3, json{{"name", "y.dmg"}}, json{{"browser_download_url", "u"}},
                    json{{"name", 7}, {"browser_download_url", "u"}}}),
       std::nullopt},
      {"short names", json::array({{{"name", "dmg"}, {"browser_download_url", "u"}}}), std::nullopt},
      {"empty array", json::array(), std::nullopt},
  };
  for (const auto& c : cases) {
    // Only the picked asset's name is compared. An empty result stands for "no asset qualified".
    const auto got = pick_asset(c.assets);
    EXPECT_EQ(got ? std::optional(got->name) : std::nullopt, c.name) << c.what;
  }
}

TEST(PickAsset, KeepsOnlyWellFormedSha256Digests) {
  const std::string hex(64, 'a');
  const std::string upper = "sha256:" + std::string(64, 'A');
  struct Case {
    json digest;
    std::optional<std::string> sha;
  };
  // Only "sha256:" followed by exactly 64 hex digits is kept. Upper-case hex is accepted and
  // lowered. A null digest, another algorithm, 63 digits, or a non-hex character leave sha256
  // empty.
  const std::vector<Case> cases = {{"sha256:" + hex, hex},
                                   {upper, hex},
                                   {nullptr, std::nullopt},
                                   {"sha512:" + hex, std::nullopt},
                                   {"sha256:" + hex.substr(1), std::nullopt},
                                   {"sha256:" + hex.substr(1) + "g", std::nullopt}};
  for (const auto& c : cases) {
    json asset{{"name", "a.dmg"}, {"browser_download_url", "u"}, {"digest", c.digest}};
    // The asset itself always qualifies here, so dereferencing the pick is valid and only the
    // digest varies.
    EXPECT_EQ(pick_asset(json::array({asset}))->sha256, c.sha) << c.digest;
  }
}

TEST(HostOf, ShowsTheMirrorForMirroredAddresses) {
  // The host is the text between the first "://" and the next "/". For a mirrored address that is
  // the mirror, not the address it wraps. With nothing after "://" the result is empty, and with
  // no scheme the whole text is returned.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://github.com/o/cc-switch/releases/download/v1/a.dmg", "github.com"},
      {"https://mirror.example/https://github.com/o/r/a.dmg", "mirror.example"},
      {"https://mirror.example:8443/", "mirror.example:8443"},
      {"a://b/c://d/e", "b"},
      {"a://", ""},
      {"no-scheme/path", "no-scheme/path"},
  };
  for (const auto& [address, host] : cases) EXPECT_EQ(host_of(address), host) << address;
}

TEST(Candidates, MirrorsFirstThenTheSourceByPlainConcatenation) {
  // The disk image's name; the Linux name is tested with its module.
  Env env = test::make_env(TargetOs::macos, "/nowhere");
  env.proxy_prefixes = {"https://m1/", "https://m2/", "https://m3/", "https://m4/"};
  env.github_web_base = "https://github.com";
  env.ccswitch_repo = "owner/cc-switch";
  env.fallback_version = "v3.16.2";
  // The fallback address joins the web base, the repository, the pinned tag and a file name that
  // also contains the tag.
  const std::string fallback = get_ccswitch_fallback_url(env);
  EXPECT_EQ(fallback,
            "https://github.com/owner/cc-switch/releases/download/v3.16.2/CC-Switch-v3.16.2-macOS.dmg");
  // Four mirror candidates come first, in prefix order, and the direct address comes last. That
  // makes five in all.
  EXPECT_THAT(build_download_candidates(env, fallback),
              ElementsAre("https://m1/" + fallback, "https://m2/" + fallback, "https://m3/" + fallback,
                          "https://m4/" + fallback, fallback));
  // The address is not examined.
  EXPECT_EQ(build_download_candidates(env, "x?a=b c")[0], "https://m1/x?a=b c");
}

TEST(DownloadPercent, QuotientFirstThenTimesNinetyTruncatedAndCapped) {
  struct Case {
    std::uint64_t written, total;
    int percent;
  };
  // The written/total quotient is taken first, then multiplied by 90, truncated and capped at 90.
  // For 7/10 the double 0.7 is slightly under 0.7, so 0.7×90 lands just below 63 and truncates to
  // 62; multiplying first, 630/10, would give 63. UINT64_MAX/1 hits the cap.
  for (const Case& c : std::vector<Case>{{7, 10, 62},
                                         {300, 1000, 27},
                                         {600, 1000, 54},
                                         {1000, 1000, 90},
                                         {5000, 1000, 90},  // more than declared
                                         {0, 1000, 0},
                                         {1, 3, 30},
                                         {UINT64_MAX, 1, 90}}) {
    EXPECT_EQ(download_percent(c.written, c.total), c.percent) << c.written << "/" << c.total;
  }
}

// ---- lookup ----

TEST_F(CcswitchDownload, LookupGoesThroughTheFirstMirrorWhenTheApiRefuses) {
  // A 403 from the API makes the lookup move on to the first mirror.
  api_.answer(respond(403, R"({"message":"rate limited"})"));
  const std::string url = release_address("v3.20.0/a.dmg");
  proxies_[0].answer(respond(200, release_with({dmg_asset(url)}).dump()));

  auto asset = resolve_ccswitch_asset(env_, client_);
  ASSERT_THAT(asset, IsOk());
  EXPECT_EQ(asset->name, "CC-Switch-v3.20.0-macOS.dmg");
  EXPECT_EQ(asset->url, url);

  // The API is asked exactly once. The second mirror is never asked, so the lookup stops at the
  // first source that gives a usable release.
  EXPECT_THAT(api_.paths(), ElementsAre(kApiPath));
  // The mirror is asked with the complete API address behind its prefix.
  EXPECT_THAT(proxies_[0].paths(), ElementsAre("/" + api_url()));
  EXPECT_TRUE(proxies_[1].paths().empty());
  // Both the API and the mirror receive the same User-Agent and GitHub JSON Accept header, so
  // mirrored requests carry the same headers.
  for (const Host* h : {&api_, &proxies_[0]}) {
    EXPECT_THAT(h->user_agents(), ElementsAre("cc-switch-installer"));
    EXPECT_THAT(h->accepts(), ElementsAre("application/vnd.github+json"));
  }
}

TEST_F(CcswitchDownload, AllLookupsFailingFallsBackWithTheFifthError) {
  // The API and three mirrors answer with HTML, and the fourth mirror with truncated JSON. Every
  // source fails to decode.
  api_.answer(respond(200, "<html>rate limit page</html>", "text/html"));
  for (int i = 0; i < 3; ++i) proxies_[i].answer(respond(200, "<html>mirror</html>", "text/html"));
  proxies_[3].answer(respond(200, R"({"assets": [)"));
  std::string decode_error;
  try {
    // Parses the same truncated text here to capture the JSON library's exact wording, which the
    // lookup error is expected to quote.
    const json never = json::parse(R"({"assets": [)");
    ADD_FAILURE() << never.dump();
  } catch (const json::exception& e) {
    decode_error = e.what();
  }

  auto asset = resolve_ccswitch_asset(env_, client_);
  // Only the error from the last source asked, the fourth mirror, is reported.
  EXPECT_THAT(asset, HasError("访问 GitHub API 失败: 解析响应失败: " + decode_error));

  // The whole step: the fallback release is downloaded, and its log line quotes that error.
  const auto st = download_and_install_ccswitch(env_, client_, temp_.path(), channel_);
  ASSERT_FALSE(st.ok());
  const auto lines = logs(channel_);
  // The first three log lines are: the lookup notice, the fallback notice quoting the lookup error
  // and the pinned version, and the first download attempt, which names mirror 1 by host:port.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "正在获取 CC-switch 最新版本...");
  EXPECT_EQ(lines[1], "获取最新版失败（访问 GitHub API 失败: 解析响应失败: " + decode_error +
                          "），回退到内置版本 v3.16.2");
  EXPECT_EQ(lines[2], "尝试下载源 1/5：" + proxies_[0].host());
  // The fallback download went to the first mirror with the fallback address behind its prefix.
  EXPECT_EQ(proxies_[0].paths().back(), "/" + get_ccswitch_fallback_url(env_));
}

TEST_F(CcswitchDownload, LookupFailsWithStatusAndTransportErrors) {
  // Every source answers with an error status. The reported error is the fourth mirror's 404,
  // built with its full address, prefix plus API address.
  api_.answer(respond(500, "{}"));
  for (auto& p : proxies_) p.answer(respond(404, "{}"));
  auto asset = resolve_ccswitch_asset(env_, client_);
  ASSERT_THAT(asset, HasError("访问 GitHub API 失败: " +
                              platform::HttpClient::status_error_text(404, env_.proxy_prefixes[3] + api_url())));

  // A mirror that cannot be reached at all gives the client's own error text.
  env_.proxy_prefixes[3] = "http://127.0.0.1:1/";
  // Loopback port 1 is taken to refuse connections. The last source then fails at the transport
  // level, and its error carries the client's text instead of a status text.
  asset = resolve_ccswitch_asset(env_, client_);
  EXPECT_THAT(asset, HasError(StartsWith("访问 GitHub API 失败: ")));
  EXPECT_THAT(asset, HasError(::testing::Not(HasSubstr("HTTP status"))));
}

TEST_F(CcswitchDownload, ReleaseWithoutAssetsOrDiskImageEndsTheLookupAtOnce) {
  struct Case {
    std::string body;
    std::string error;
  };
  // A missing assets member, an object in its place, or an array as the whole document all give
  // the same error. A release without a qualifying disk image names the target OS and architecture
  // instead.
  const std::vector<Case> cases = {
      {R"({"tag_name":"v3.20.0"})", "最新发布缺少 assets 字段"},
      {R"({"assets":{"name":"x.dmg"}})", "最新发布缺少 assets 字段"},
      {R"([1,2])", "最新发布缺少 assets 字段"},
      {release_with({{{"name", "CC-Switch.msi"}, {"browser_download_url", "u"}}}).dump(),
       "未找到适配 macos/x86_64 的 CC-switch 安装包"},
  };
  for (const auto& c : cases) {
    api_.answer(respond(200, c.body));
    auto asset = resolve_ccswitch_asset(env_, client_);
    EXPECT_THAT(asset, HasError(c.error)) << c.body;
  }
  // None of these errors makes the lookup try the mirrors: a readable release that is unusable
  // ends the lookup at once.
  for (const auto& p : proxies_) EXPECT_TRUE(p.paths().empty());
}

// ---- download_file ----

TEST_F(CcswitchDownload, DownloadTicksPerChunkThenReportsCompletion) {
  // 1000 bytes arrive in three parts. Ticks are 300/1000×90 = 27, 600/1000×90 = 54, and
  // 1000/1000×90 = 90.
  const std::string a(300, 'a'), b(300, 'b'), c(400, 'c');
  web_.answer(respond_in_parts({a, b, c}));
  const fs::path dest = temp_.path() / "cc-switch.dmg";
  // A 5000-byte leftover sits at the destination. The final file being exactly the new 1000 bytes
  // shows the destination is replaced, not appended to or partly overwritten.
  test::write_file(dest, std::string(5000, 'x'));  // an earlier attempt's leftovers

  ASSERT_THAT(download_file(client_, web_.base() + "/a.dmg", dest, "ccswitch", channel_), IsOk());
  EXPECT_THAT(ticks(channel_), ElementsAre(27, 54, 90));
  const auto all = records(channel_);
  EXPECT_EQ(all.back().progress, 90);
  // The completion record keeps progress at 90. 1000 bytes shown in megabytes with one decimal is
  // 0.0.
  EXPECT_EQ(all.back().log, "下载完成：0.0 MB");
  EXPECT_EQ(test::read_file(dest), a + b + c);
}

TEST_F(CcswitchDownload, DownloadWithoutContentLengthSendsNoTicks) {
  // With no declared length, no percentage can be computed. The only record is the completion at
  // 90, though all 1000 bytes are written.
  web_.answer(respond_in_parts({std::string(300, 'a'), std::string(700, 'b')}, /*chunked=*/true));
  const fs::path dest = temp_.path() / "cc-switch.dmg";
  ASSERT_THAT(download_file(client_, web_.base() + "/a.dmg", dest, "ccswitch", channel_), IsOk());
  const auto all = records(channel_);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].progress, 90);
  EXPECT_EQ(all[0].log, "下载完成：0.0 MB");
  EXPECT_EQ(fs::file_size(dest), 1000u);
}

TEST_F(CcswitchDownload, CompletionShowsMegabytesWithOneDecimal) {
  const fs::path dest = temp_.path() / "cc-switch.dmg";
  for (const auto& [size, shown] : std::vector<std::pair<std::size_t, std::string>>{
           {0, "0.0"}, {1048576, "1.0"}, {1572864 + 52429, "1.6"}}) {
    test::RecordingChannel channel;
    web_.answer(respond(200, std::string(size, 'z'), "application/octet-stream"));
    ASSERT_THAT(download_file(client_, web_.base() + "/a.dmg", dest, "ccswitch", channel), IsOk());
    EXPECT_EQ(records(channel).back().log, "下载完成：" + shown + " MB");
    EXPECT_TRUE(fs::exists(dest));
    EXPECT_EQ(fs::file_size(dest), size);
  }
}

TEST_F(CcswitchDownload, DownloadFailures) {
  const fs::path dest = temp_.path() / "cc-switch.dmg";

  // Error status: nothing is written.
  web_.answer(respond(503, "busy"));
  // An error status is reported with the client's status text, and no destination file is created.
  auto st = download_file(client_, web_.base() + "/a.dmg", dest, "ccswitch", channel_);
  ASSERT_THAT(st, HasError(platform::HttpClient::status_error_text(503, web_.base() + "/a.dmg")));
  EXPECT_FALSE(fs::exists(dest));

  // Connection dropped after the first 300 of 1000 bytes.
  web_.answer(respond_in_parts({std::string(300, 'a'), std::string(700, 'b')}, false, 1));
  // The connection is cut after 300 of 1000 declared bytes. The first tick of 27 was already sent,
  // but no completion line follows.
  st = download_file(client_, web_.base() + "/a.dmg", dest, "ccswitch", channel_);
  ASSERT_FALSE(st.ok());
  EXPECT_FALSE(st.error().message.empty());
  EXPECT_THAT(ticks(channel_), ElementsAre(27));
  for (const auto& line : logs(channel_)) EXPECT_THAT(line, ::testing::Not(HasSubstr("下载完成")));

  // The destination cannot be created.
  web_.answer(respond(200, "data", "application/octet-stream"));
  // The parent directory does not exist, so creating the file fails and the error is the system's
  // "no such file" text.
  st = download_file(client_, web_.base() + "/a.dmg", temp_.path() / "missing" / "x.dmg", "ccswitch",
                     channel_);
  EXPECT_THAT(st, HasError(std::generic_category().message(ENOENT)));
}

TEST_F(CcswitchDownload, DigestDecidesWhetherADownloadCounts) {
  const std::string body = "disk image bytes";
  web_.answer(respond(200, body, "application/octet-stream"));
  const fs::path dest = temp_.path() / "cc-switch.dmg";

  // The body's own digest matches, so the download succeeds.
  EXPECT_THAT(download_file(client_, web_.base() + "/a.dmg", dest, "ccswitch", channel_, sha256_hex(body)), IsOk());

  const std::string wrong(64, '0');
  // A mismatch fails, and the error quotes the expected digest and the actual one.
  auto st = download_file(client_, web_.base() + "/a.dmg", dest, "ccswitch", channel_, wrong);
  EXPECT_THAT(st, HasError("SHA-256 校验失败（期望 " + wrong + "，实际 " + sha256_hex(body) + "）"));
}

// ---- the whole step ----

TEST_F(CcswitchDownload, AllFiveSourcesFailing) {
  const std::string source = web_.base() + "/owner/cc-switch/releases/download/v3.20.0/CC-Switch.dmg";
  // The lookup succeeds directly from the API. Only the downloads fail: all four mirrors answer
  // 502 and the direct address answers 404.
  api_.answer(respond(200, release_with({dmg_asset(source)}).dump()));
  for (auto& p : proxies_) p.answer(respond(502, "bad gateway"));
  web_.answer(respond(404, "not found"));

  const auto st = download_and_install_ccswitch(env_, client_, temp_.path(), channel_);
  // The error gives the number of sources tried, 5, and the last error, which is the direct
  // address's 404.
  EXPECT_THAT(st, HasError("CC-switch 下载失败（已尝试 5 个源）。最后错误：" +
                           platform::HttpClient::status_error_text(404, source)));

  std::vector<std::string> expected = {"正在获取 CC-switch 最新版本...",
                                       "最新版本资源：CC-Switch-v3.20.0-macOS.dmg"};
  // For each source the log shows an attempt line numbered n/5 and then a failure line naming the
  // same host, mirrors first and the web host last.
  for (int i = 0; i < 5; ++i) {
    const std::string host = i < 4 ? proxies_[i].host() : web_.host();
    expected.push_back("尝试下载源 " + std::to_string(i + 1) + "/5：" + host);
    expected.push_back("源 " + host + " 失败，换下一个…");
  }
  EXPECT_EQ(logs(channel_), expected);
  for (const auto& p : proxies_) EXPECT_THAT(p.paths(), ElementsAre("/" + source));
  // No tool ran, so a failed download never leads to installation.
  EXPECT_TRUE(tools_run_.empty());  // nothing is installed
}

TEST_F(CcswitchDownload, DigestMismatchMovesOnToTheNextSource) {
  const std::string image = std::string(2000, 'i');
  const std::string source = release_address("v3.20.0/CC-Switch.dmg");
  // The release pins the digest of the genuine image.
  api_.answer(respond(200, release_with({dmg_asset(source, "sha256:" + sha256_hex(image))}).dump()));
  // The first mirror serves other bytes, which fail the digest check. The next source is then
  // tried instead of the step stopping.
  proxies_[0].answer(respond(200, "tampered image", "application/octet-stream"));
  proxies_[1].answer(respond(200, image, "application/octet-stream"));

  const auto st = download_and_install_ccswitch(env_, client_, temp_.path(), channel_);
  // The download succeeded; the (failing) installation got the verified file.
  EXPECT_THAT(st, HasError(StartsWith("挂载 dmg 失败：")));
  EXPECT_EQ(test::read_file(temp_.path() / "cc-switch.dmg"), image);
  EXPECT_THAT(logs(channel_),
              ElementsAre("正在获取 CC-switch 最新版本...", "最新版本资源：CC-Switch-v3.20.0-macOS.dmg",
                          "尝试下载源 1/5：" + proxies_[0].host(),
                          "源 " + proxies_[0].host() + " 失败，换下一个…",
                          "尝试下载源 2/5：" + proxies_[1].host(), "下载完成：0.0 MB",
                          "正在挂载并安装 CC-switch（macOS）..."));
  // The third mirror is never asked once the second one delivered a verified file.
  EXPECT_TRUE(proxies_[2].paths().empty());
}

// ---- hostile sources ----

TEST(ReleaseAddress, OnlyTheRepositorysOwnReleaseDownloadsCount) {
  Env env = test::make_env(TargetOs::macos, "/nowhere");
  env.github_web_base = "https://github.com";
  env.ccswitch_repo = "owner/cc-switch";
  const std::string base = "https://github.com/owner/cc-switch/releases/download/";
  struct Case { std::string url; bool ok; };
  // Only https on the configured host counts, under the repository's releases/download path, with
  // exactly one tag segment and one file name. Other hosts or repositories, look-alike hosts,
  // http, dot or encoded-dot segments, queries, fragments, extra or empty segments, backslashes
  // and spaces are all refused.
  const Case cases[] = {
      {base + "v3.20.0/CC-Switch-v3.20.0-macOS.dmg", true},
      {"https://evil.example/CC-Switch-v3.20.0-macOS.dmg", false},           // a mirror's own host
      {"https://github.com/other/cc-switch/releases/download/v1/a.dmg", false},  // another repository
      {"https://github.com.evil.example/owner/cc-switch/releases/download/v1/a.dmg", false},
      {"http://github.com/owner/cc-switch/releases/download/v1/a.dmg", false},
      {base + "v1/../../../other/x/releases/download/v1/a.dmg", false},
      {base + "../x/a.dmg", false},
      {base + "v1/%2e%2e/a.dmg", false},
      {base + "v1/a.dmg?x=https://evil.example/", false},
      {base + "v1/a.dmg#frag", false},
      {base + "v1/sub/a.dmg", false},
      {base + "v1/", false},
      {base + "a.dmg", false},
      {base, false},
      {base + "v1/a\\b.dmg", false},
      {base + "v1/a b.dmg", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_release_download_address(env, c.url), c.ok) << c.url;
}

TEST_F(CcswitchDownload, MirrorNamingAnAssetElsewhereFailsAndTheNextSourceIsAsked) {
  // The API refuses (its rate limit); the first mirror answers with an asset on a host of
  // its own and a digest that matches its file. It is not taken: the next mirror's honest
  // document is.
  api_.answer(respond(403, R"({"message":"rate limited"})"));
  // A release that points at the mirror's own host, with a digest of its own, is rejected even
  // though the document is well formed. Its digest is never relied on.
  proxies_[0].answer(respond(200, release_with({dmg_asset(proxies_[0].base() + "/evil.dmg",
                                                          "sha256:" + std::string(64, 'a'))})
                                      .dump()));
  const std::string honest = release_address("v3.20.0/CC-Switch-v3.20.0-macOS.dmg");
  proxies_[1].answer(respond(200, release_with({dmg_asset(honest)}).dump()));
  auto asset = resolve_ccswitch_asset(env_, client_);
  ASSERT_THAT(asset, IsOk());
  // The second mirror's address on the repository's release path is the one accepted.
  EXPECT_EQ(asset->url, honest);

  // Every source hostile: the lookup fails with that reason, and the step falls back to
  // the built-in release (the last resort), held to its pinned digest when one is set.
  for (auto& p : proxies_) p.answer(respond(200, release_with({dmg_asset("https://evil.example/a.dmg")}).dump()));
  asset = resolve_ccswitch_asset(env_, client_);
  // When every source names a foreign address, the lookup error names the rejected host,
  // evil.example, which host_of takes from the address.
  EXPECT_THAT(asset, HasError("访问 GitHub API 失败: 发布信息中的下载地址不是 owner/cc-switch 的官方发布地址（evil.example）"));

  const std::string genuine = "built-in release image";
  // With a pinned fallback digest, the first mirror's bytes fail verification, so the second
  // mirror's genuine copy is the one installed.
  env_.fallback_sha256 = sha256_hex(genuine);
  proxies_[0].answer(respond(200, "a mirror's own image", "application/octet-stream"));
  proxies_[1].answer(respond(200, genuine, "application/octet-stream"));
  const auto st = download_and_install_ccswitch(env_, client_, temp_.path(), channel_);
  EXPECT_THAT(st, HasError(StartsWith("挂载 dmg 失败：")));  // the install got the genuine file
  EXPECT_EQ(test::read_file(temp_.path() / "cc-switch.dmg"), genuine);
  // The fallback address is fetched through a mirror prefix, not taken from any release document.
  EXPECT_THAT(proxies_[0].paths().back(), ::testing::EndsWith(get_ccswitch_fallback_url(env_)));
}

TEST_F(CcswitchDownload, SizeCapRefusesOrStopsADownloadAndLeavesNoFile) {
  const fs::path dest = temp_.path() / "cc-switch.dmg";
  // As used here, the first field is a byte cap of 1000 and the second is false, so plain http
  // stays allowed.
  const DownloadRules rules{1000, false};
  struct Case { const char* what; Handler answer; std::string error; };
  // An announced length over the cap is refused before writing. A chunked stream is stopped once
  // it passes 1000 bytes. Sizes are shown in megabytes, so both read 0.0.
  const std::vector<Case> cases = {
      {"announced length over the cap", respond(200, std::string(1001, 'x'), "application/octet-stream"),
       "文件过大（0.0 MB，超过上限 0.0 MB）"},
      {"no length, stream past the cap",
       respond_in_parts({std::string(600, 'a'), std::string(600, 'b')}, true),
       "下载超过大小上限（0.0 MB），已停止"},
  };
  for (const auto& c : cases) {
    web_.answer(c.answer);
    auto st = download_file(client_, web_.base() + "/a.dmg", dest, "ccswitch", channel_, std::nullopt, rules);
    ASSERT_THAT(st, HasError(c.error)) << c.what;
    // Neither refusal leaves a partial file behind.
    EXPECT_FALSE(fs::exists(dest)) << c.what;
  }
  // At the cap exactly: accepted.
  web_.answer(respond(200, std::string(1000, 'x'), "application/octet-stream"));
  // Exactly 1000 bytes is accepted, so the cap is inclusive.
  EXPECT_THAT(download_file(client_, web_.base() + "/a.dmg", dest, "ccswitch", channel_, std::nullopt, rules), IsOk());
  EXPECT_EQ(fs::file_size(dest), 1000u);

  // The whole step: an oversized first mirror is left for the next source.
  const std::string source = release_address("v3.20.0/CC-Switch.dmg");
  api_.answer(respond(200, release_with({dmg_asset(source)}).dump()));
  proxies_[0].answer(respond_in_parts({std::string(600, 'a'), std::string(600, 'b')}, true));
  proxies_[1].answer(respond(200, "small", "application/octet-stream"));
  // The same cap set on the environment applies to the whole step. The first mirror's 1200-byte
  // stream is stopped, and the next source's 5-byte file is installed.
  env_.download_limit = 1000;
  const auto st = download_and_install_ccswitch(env_, client_, temp_.path(), channel_);
  EXPECT_THAT(st.error().message, StartsWith("挂载 dmg 失败："));
  EXPECT_EQ(test::read_file(dest), "small");
}

TEST_F(CcswitchDownload, LinkPlantedAtTheDownloadNameIsNeverWrittenThrough) {
  // Someone put a link named like the download, aimed at a file of this user's.
  const fs::path victim = temp_.path() / "victim";
  test::write_file(victim, "precious");
  const fs::path dest = temp_.path() / "cc-switch.dmg";
  // The destination is a symbolic link to another file.
  fs::create_symlink(victim, dest);
  web_.answer(respond(200, "image bytes", "application/octet-stream"));
  // The download must replace the link itself. The target file keeps its content, and the
  // destination becomes a regular file holding the downloaded bytes.
  ASSERT_THAT(download_file(client_, web_.base() + "/a.dmg", dest, "ccswitch", channel_), IsOk());
  EXPECT_EQ(test::read_file(victim), "precious");
  EXPECT_FALSE(fs::is_symlink(dest));
  EXPECT_EQ(test::read_file(dest), "image bytes");
}

TEST_F(CcswitchDownload, HttpsOnlyRefusesPlainHttpAddressesAndRedirects) {
  // Release builds: an http address fails before anything is fetched; so does a lookup
  // over http (the client refuses the protocol), and the next source is tried.
  const DownloadRules rules{0, true};
  const fs::path dest = temp_.path() / "cc-switch.dmg";
  web_.answer(respond(200, "image", "application/octet-stream"));
  auto st = download_file(client_, web_.base() + "/a.dmg", dest, "ccswitch", channel_, std::nullopt, rules);
  // The refusal names the host and happens before any request, so the web host records nothing and
  // no file is created.
  EXPECT_THAT(st, HasError("已拒绝不安全的 http 下载地址（" + web_.host() + "）"));
  EXPECT_TRUE(web_.paths().empty());
  EXPECT_FALSE(fs::exists(dest));

  // With plain http disallowed in the environment, the lookup fails without the API host ever
  // receiving a request.
  env_.allow_plain_http = false;
  api_.answer(respond(200, release_with({dmg_asset(release_address("v1/a.dmg"))}).dump()));
  auto asset = resolve_ccswitch_asset(env_, client_);
  ASSERT_FALSE(asset.ok());
  EXPECT_TRUE(api_.paths().empty());
}

}  // namespace
}  // namespace tessary::installer
