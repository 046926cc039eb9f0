// Key validation and the connection test against loopback stand-ins of the relay.
#include "installer/checks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "support/http_server.h"
#include "support/matchers.h"
#include "support/test_ca.h"

namespace tessary {
namespace {
using test::HasError;
using test::IsOk;

using namespace std::chrono_literals;
using test::LoopbackServer;
using test::RawServer;

// The no-response test searches error causes and captured stderr for this exact text, so it must
// not turn up there for any other reason.
constexpr const char* kKey = "sk-test-7f3a9c";

// The product's 15 s time-out is shortened: 1 s where a test waits for it to pass, a
// generous bound elsewhere so that a loaded machine does not make a test flaky.
CheckOptions options_for(const std::string& base_url, bool trust_test_ca = true,
                         std::chrono::milliseconds timeout = 10s) {
  CheckOptions o;
  // The checks add /models to this endpoint, so a server at base_url receives GET /v1/models, as
  // RequestLineAndHeadersAsSent checks byte for byte.
  o.default_endpoint = base_url + "/v1";
  o.http.total_timeout = timeout;
  // Only the HTTPS relay needs the test CA. The plain-HTTP servers pass false, and
  // UntrustedCertificateIsNoResponse passes false so that the TLS handshake fails.
  if (trust_test_ca) o.http.extra_ca_file = test::test_certificates().ca_file;
  return o;
}

// An HTTPS relay stand-in whose model list answers with `status`; /v1/moved redirects.
class RelayTest : public ::testing::Test {
 protected:
  // The server runs its handlers on its own thread while the test thread changes status_ and
  // redirect_ between calls. That is why those fields and the hit counter are atomics.
  void SetUp() override {
    server_.routes().Get("/v1/models", [this](const httplib::Request& req, httplib::Response& res) {
      // Counts each request that reaches this handler, including those answered with a redirect. A
      // failed handshake never gets here, so it leaves the count at 0.
      ++hits_;
      if (redirect_) {
        // The target answers with the same status_ but sends no body. A redirected case therefore
        // differs from a direct one only by the extra hop.
        res.set_redirect("/elsewhere/models", 302);
        return;
      }
      res.status = status_;
      // The body names a user, yet VerdictFollowsTheFinalStatus expects no username in the
      // verdict. The verdict's username is not taken from this body.
      res.set_content(R"({"data":[{"id":"m"}],"username":"someone"})", "application/json");
      // Set only on the direct path. SendsTheKeyAsBearerToken reads it after validate_api_key has
      // returned.
      last_auth_ = req.get_header_value("Authorization");
    });
    server_.routes().Get("/elsewhere/models", [this](const httplib::Request&, httplib::Response& res) {
      res.status = status_;
    });
    server_.start();
    // Built only after start(), because the options embed server_.base_url().
    options_ = options_for(server_.base_url());
  }

  LoopbackServer server_{LoopbackServer::Scheme::https};
  CheckOptions options_;
  std::atomic<int> status_{200};
  std::atomic<bool> redirect_{false};
  std::atomic<int> hits_{0};
  std::string last_auth_;
};

// Every 2xx is valid, and every other final status is invalid with that status in the message. A
// 304 carries no Location header, so it is final. With redirect_ set, the status of
// /elsewhere/models decides the verdict.
TEST_F(RelayTest, VerdictFollowsTheFinalStatus) {
  struct Case {
    int status;
    bool redirect;
    bool valid;
    const char* message;
  };
  for (const Case& c : {
           Case{200, false, true, "验证成功"},
           Case{204, false, true, "验证成功"},
           Case{299, false, true, "验证成功"},
           Case{401, false, false, "API Key 无效（HTTP 401）"},
           Case{403, false, false, "API Key 无效（HTTP 403）"},
           Case{429, false, false, "API Key 无效（HTTP 429）"},
           Case{500, false, false, "API Key 无效（HTTP 500）"},
           Case{304, false, false, "API Key 无效（HTTP 304）"},  // 3xx without a place to go
           Case{200, true, true, "验证成功"},
           Case{401, true, false, "API Key 无效（HTTP 401）"},
       }) {
    SCOPED_TRACE(std::to_string(c.status) + (c.redirect ? " after redirect" : ""));
    status_ = c.status;
    redirect_ = c.redirect;
    // The same server serves every case, and the new status_ applies from the next request onward.
    auto verdict = validate_api_key(options_, kKey);
    ASSERT_THAT(verdict, IsOk());
    EXPECT_EQ(verdict->valid, c.valid);
    EXPECT_EQ(verdict->message, c.message);
    // The endpoint handed back is the default one, never the URL a redirect led to.
    EXPECT_EQ(verdict->endpoint, c.valid ? options_.default_endpoint : "");
    EXPECT_FALSE(verdict->username.has_value());

    // For the same status, the connection test's boolean matches the verdict's valid flag.
    auto answer = test_connection(options_, options_.default_endpoint, kKey);
    ASSERT_THAT(answer, IsOk());
    EXPECT_EQ(*answer, c.valid);
  }
}

TEST_F(RelayTest, SendsTheKeyAsBearerToken) {
  ASSERT_THAT(validate_api_key(options_, kKey), IsOk());
  EXPECT_EQ(last_auth_, std::string("Bearer ") + kKey);
}

TEST_F(RelayTest, UntrustedCertificateIsNoResponse) {
  CheckOptions untrusting = options_for(server_.base_url(), false);
  auto verdict = validate_api_key(untrusting, kKey);
  // Both calls fail before reaching the handler, but each reports in its own words: the validation
  // names the server, and the connection test names the endpoint.
  EXPECT_THAT(verdict, HasError("无法连接到 API 服务器"));
  auto answer = test_connection(untrusting, untrusting.default_endpoint, kKey);
  EXPECT_THAT(answer, HasError("无法连接到 API 端点"));
  EXPECT_EQ(hits_, 0);
}

TEST(ChecksTest, ClientThatCannotBeBuiltIsReported) {
  CheckOptions o = options_for("https://127.0.0.1:1", false);
  // This CA path does not exist, so building the client fails. The test expects that
  // initialisation error from both calls, not a connection error to port 1.
  o.http.extra_ca_file = "/nonexistent/ca.pem";
  auto verdict = validate_api_key(o, kKey);
  EXPECT_THAT(verdict, HasError("初始化 HTTP 客户端失败"));
  auto answer = test_connection(o, o.default_endpoint, kKey);
  EXPECT_THAT(answer, HasError("初始化 HTTP 客户端失败"));
}

// What exactly goes on the wire, byte for byte, for keys as received.
TEST(ChecksTest, RequestLineAndHeadersAsSent) {
  // Records the head of each request and answers 200 to all of them.
  RawServer server([](const std::string&) { return test::http_response(200); });
  server.start();
  CheckOptions o = options_for(server.base_url(), false);
  // Keys are sent exactly as received. The empty key becomes "Bearer " with nothing after it, and
  // the padded key keeps both of its spaces.
  const std::vector<std::string> keys = {kKey, "", " padded key "};
  for (const auto& key : keys) ASSERT_TRUE(validate_api_key(o, key).ok());

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::string& head = requests[i];
    SCOPED_TRACE(head);
    // rfind with position 0 returns 0 only when the head starts with this request line.
    EXPECT_EQ(head.rfind("GET /v1/models HTTP/1.1\r\n", 0), 0u);
    EXPECT_NE(head.find("\r\nAuthorization: Bearer " + keys[i] + "\r\n"), std::string::npos);
    EXPECT_NE(head.find("\r\nAccept: */*\r\n"), std::string::npos);
    // Neither spelling of the User-Agent header may appear in any request.
    EXPECT_EQ(head.find("User-Agent"), std::string::npos);
    EXPECT_EQ(head.find("user-agent"), std::string::npos);
  }
}

TEST(ChecksTest, ConnectionTestProbesTheEndpointItIsGiven) {
  RawServer server([](const std::string& head) {
    // Only a request for /v1/models gets 200, so the answer is true exactly when the endpoint
    // normalises to /v1.
    return test::http_response(head.rfind("GET /v1/models ", 0) == 0 ? 200 : 404);
  });
  server.start();
  // The default endpoint points at an .invalid host, so any traffic seen by the server proves that
  // test_connection used its endpoint argument.
  CheckOptions o = options_for("https://relay.invalid", false);
  const std::string base = server.base_url() + "/v1";
  struct Case {
    std::string endpoint;
    std::string path;
    bool answer;
  };
  // Trailing slashes collapse into one and leading blanks are dropped. A trailing space stays in
  // the path as %20, which turns the answer into a 404.
  for (const Case& c : {
           Case{base, "/v1/models", true},
           Case{base + "/", "/v1/models", true},
           Case{base + "///", "/v1/models", true},
           Case{"  " + base, "/v1/models", true},
           Case{base + " ", "/v1%20/models", false},
           Case{base + "/ /", "/v1/%20/models", false},
           Case{server.base_url() + "/other", "/other/models", false},
       }) {
    SCOPED_TRACE("endpoint [" + c.endpoint + "]");
    // Comparing counts proves that each call sends exactly one request.
    std::size_t before = server.requests().size();
    auto answer = test_connection(o, c.endpoint, kKey);
    ASSERT_THAT(answer, IsOk());
    EXPECT_EQ(*answer, c.answer);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().rfind("GET " + c.path + " HTTP/1.1\r\n", 0), 0u) << requests.back();
  }
}

// A pure conversion needing no server. The scheme is matched case-insensitively and written in
// lower case, and blanks before the scheme are stripped. A newline inside the path is removed, and
// non-ASCII text is percent-encoded as its UTF-8 bytes. /models is appended even after a query:
// "?x=a b" becomes "?x=a%20b/models". A missing or non-HTTP scheme, an empty host or a non-numeric
// port gives nullopt.
TEST(ChecksTest, ConnectionTestUrl) {
  struct Case {
    const char* endpoint;
    std::optional<std::string> url;
  };
  for (const Case& c : {
           Case{"https://api.example/v1", "https://api.example/v1/models"},
           Case{"https://api.example/v1/", "https://api.example/v1/models"},
           Case{"https://api.example/v1///", "https://api.example/v1/models"},
           Case{"https://api.example/v1 ", "https://api.example/v1%20/models"},
           Case{"https://api.example/v1/ ", "https://api.example/v1/%20/models"},
           Case{" \thttps://api.example/v1", "https://api.example/v1/models"},
           Case{"HTTPS://api.example/v1", "https://api.example/v1/models"},
           Case{"http://127.0.0.1:8080", "http://127.0.0.1:8080/models"},
           Case{"https://api.example/v\n1", "https://api.example/v1/models"},
           Case{"https://api.example/模型", "https://api.example/%E6%A8%A1%E5%9E%8B/models"},
           Case{"https://api.example/v1?x=a b", "https://api.example/v1?x=a%20b/models"},
           Case{"https://[::1]:8443/v1", "https://[::1]:8443/v1/models"},
           Case{"", std::nullopt},
           Case{"/", std::nullopt},
           Case{"api.example", std::nullopt},
           Case{"api.example/v1", std::nullopt},
           Case{"localhost:8080/v1", std::nullopt},
           Case{"ftp://api.example/v1", std::nullopt},
           Case{"file:///etc", std::nullopt},
           Case{"https://:443/v1", std::nullopt},
           Case{"https://api.example:x/v1", std::nullopt},
       }) {
    EXPECT_EQ(connection_test_url(c.endpoint), c.url) << "endpoint [" << c.endpoint << "]";
  }
}

TEST(ChecksTest, EndpointThatIsNotAnHttpUrlFailsBeforeAnyTraffic) {
  CheckOptions o = options_for("https://relay.invalid", false);
  // Each of these has no http(s) scheme, so the call fails with the endpoint error before
  // connecting to anything.
  for (const char* endpoint : {"", "relay-host", "relay-host/v1", "ftp://127.0.0.1/v1"}) {
    auto answer = test_connection(o, endpoint, kKey);
    EXPECT_THAT(answer, HasError("无法连接到 API 端点")) << endpoint;
  }
}

// Every way of getting no response: the verdict is an error, the key appears nowhere.
TEST(ChecksTest, NoResponseIsAnErrorThatNeverShowsTheKey) {
  // Holds each connection open until the server stops, for up to 30 s, so the client's 1 s
  // time-out fires first.
  RawServer stalling([&](const std::string&) {
    stalling.wait_for_stop(30s);
    return std::string();
  });
  stalling.start();
  LoopbackServer hops;
  // /hop/N redirects to /hop/N-1 until N reaches 0, which answers 200. Starting from /hop/11 takes
  // eleven redirects, one more than the ten that are followed.
  hops.routes().Get(R"(/hop/(\d+)/v1/models)", [](const httplib::Request& req, httplib::Response& res) {
    int n = std::stoi(req.matches[1]);
    if (n == 0) {
      res.status = 200;
    } else {
      res.set_redirect("/hop/" + std::to_string(n - 1) + "/v1/models", 302);
    }
  });
  hops.start();
  int refused_port;
  {
    // The server is destroyed at the end of this block, so its port, remembered here, refuses
    // connections afterwards.
    RawServer gone([](const std::string&) { return std::string(); });
    gone.start();
    refused_port = gone.port();
  }
  RawServer listening([](const std::string&) { return test::http_response(200); });
  listening.start();

  struct Case {
    std::string what;
    std::string base;
    std::string key;
  };
  const std::string secret = kKey;
  for (const Case& c : {
           Case{"stall", stalling.base_url(), secret},
           Case{"eleven redirects", hops.base_url() + "/hop/11", secret},
           Case{"refused", "http://127.0.0.1:" + std::to_string(refused_port), secret},
           Case{"line break in key", listening.base_url(), secret + "\r\nX-Evil: 1"},
           Case{"line feed in key", listening.base_url(), secret + "\n"},
       }) {
    SCOPED_TRACE(c.what);
    // The 1 s time-out keeps the stall case short.
    CheckOptions o = options_for(c.base, false, 1s);
    // Log output is captured too, so the key is also checked for in anything written to stderr
    // during both calls.
    testing::internal::CaptureStderr();
    auto verdict = validate_api_key(o, c.key);
    auto answer = test_connection(o, o.default_endpoint, c.key);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_THAT(verdict, HasError("无法连接到 API 服务器"));
    ASSERT_THAT(answer, HasError("无法连接到 API 端点"));
    for (const std::string& text : {verdict.error().cause, answer.error().cause, err}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << text;
    }
  }
  EXPECT_TRUE(listening.requests().empty());  // a key with a line break sends nothing

  // Ten redirects are still followed.
  auto ten = validate_api_key(options_for(hops.base_url() + "/hop/10", false), kKey);
  ASSERT_THAT(ten, IsOk());
  EXPECT_TRUE(ten->valid);
}

// The verdict comes from the head; a body that never ends is not waited for.
TEST(ChecksTest, EndlessBodyDoesNotHoldTheVerdict) {
  LoopbackServer server;
  // The handler sends a 401 head and then 16 KiB chunks of spaces with no end. Both calls have
  // only 2 s in total, so they can pass only if the status is taken from the head without reading
  // the body.
  server.routes().Get("/v1/models", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 401;
    res.set_chunked_content_provider("application/json", [&](size_t, httplib::DataSink& sink) {
      // Ends the stream once the server is shutting down, so the server can stop at the end of the
      // test.
      if (server.stopping()) return false;
      std::string chunk(16 * 1024, ' ');
      return sink.write(chunk.data(), chunk.size());
    });
  });
  server.start();
  CheckOptions o = options_for(server.base_url(), false, 2s);
  auto verdict = validate_api_key(o, kKey);
  ASSERT_THAT(verdict, IsOk());
  EXPECT_EQ(verdict->message, "API Key 无效（HTTP 401）");
  auto answer = test_connection(o, o.default_endpoint, kKey);
  ASSERT_THAT(answer, IsOk());
  EXPECT_FALSE(*answer);
}

}  // namespace
}  // namespace tessary
