// The HTTP client against real loopback servers: statuses, what goes on the wire,
// streaming, letting go of bodies, redirects, time-outs, TLS trust.
#include "platform/http.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <vector>

#include "support/http_server.h"
#include "support/matchers.h"
#include "support/test_ca.h"

namespace tessary::platform {
namespace {
using test::HasError;
using test::IsOk;

using namespace std::chrono_literals;
using test::LoopbackServer;
using test::RawServer;

// Builds a client with the given overall time-out and an optional extra CA file. A failed create
// is reported through a non-fatal expectation, so each test keeps a one-line setup and assumes
// create succeeds.
HttpClient make_client(std::chrono::milliseconds total = 10s, std::string extra_ca = {}) {
  HttpClientOptions options;
  options.total_timeout = total;
  options.extra_ca_file = std::move(extra_ca);
  auto client = HttpClient::create(options);
  EXPECT_THAT(client, IsOk());
  return std::move(client).value();
}

// Lines of a request head, without the final blank line.
std::vector<std::string> head_lines(const std::string& head) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (true) {
    // Cuts lines at each CRLF starting from pos. For "GET / HTTP/1.1\r\nA: b\r\n\r\n" it yields
    // "GET / HTTP/1.1", then "A: b" (pos 16 to 20), then stops at pos 22, where end == pos.
    std::size_t end = head.find("\r\n", pos);
    // The end == pos test stops at the blank line that ends the head. Without it, the blank line
    // would become an empty entry, and any body text would be read as header lines.
    if (end == std::string::npos || end == pos) break;
    lines.push_back(head.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

TEST(HttpClientTest, ReportsTheStatusOfTheResponse) {
  LoopbackServer server;
  // Each status gets its own path and captures its own code. The same list is walked again below,
  // so every request is matched to its route.
  for (int status : {200, 204, 401, 404, 500, 503}) {
    server.routes().Get("/s/" + std::to_string(status),
                        [status](const httplib::Request&, httplib::Response& res) {
                          res.status = status;
                          res.set_content("body", "text/plain");
                        });
  }
  server.start();
  HttpClient client = make_client();
  for (int status : {200, 204, 401, 404, 500, 503}) {
    // The list covers success, no content, client errors and server errors. A non-2xx answer must
    // still be an ok result that carries the status, not an error.
    auto head = client.get_status({server.base_url() + "/s/" + std::to_string(status)});
    ASSERT_THAT(head, IsOk()) << status;
    EXPECT_EQ(head->status, status);
  }
}

TEST(HttpClientTest, SendsAcceptAnyAndNoUserAgentUnlessTheRequestSetsThem) {
  // Every request to this server gets a bare 200. The test checks only what the server received,
  // read back through requests().
  RawServer server([](const std::string&) { return test::http_response(200); });
  server.start();
  HttpClient client = make_client();

  ASSERT_THAT(client.get_status({server.base_url() + "/plain?x=1"}), IsOk());
  // This request sets both headers itself. The checks below show that the client's default Accept
  // is replaced, not sent alongside the new one.
  ASSERT_TRUE(client
                  .get_status({server.base_url() + "/custom",
                               {{"User-Agent", "cc-switch-installer"},
                                {"Accept", "application/vnd.github+json"}}})
                  .ok());

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  auto plain = head_lines(requests[0]);
  EXPECT_EQ(plain[0], "GET /plain?x=1 HTTP/1.1");
  // Counting exact lines catches a missing default Accept and a duplicated one alike.
  EXPECT_EQ(std::count(plain.begin(), plain.end(), "Accept: */*"), 1);
  // rfind(prefix, 0) == 0 is a starts-with test, so no line of the plain request may begin with
  // User-Agent.
  for (const auto& line : plain) EXPECT_NE(line.rfind("User-Agent", 0), 0u) << line;

  auto custom = head_lines(requests[1]);
  EXPECT_EQ(std::count(custom.begin(), custom.end(), "User-Agent: cc-switch-installer"), 1);
  EXPECT_EQ(std::count(custom.begin(), custom.end(), "Accept: application/vnd.github+json"), 1);
  EXPECT_EQ(std::count(custom.begin(), custom.end(), "Accept: */*"), 0);
}

TEST(HttpClientTest, RefusesHeaderValuesThatWouldSplitTheHeaderAndSendsNothing) {
  RawServer server([](const std::string&) { return test::http_response(200); });
  server.start();
  HttpClient client = make_client();
  // The four values are a CRLF carrying an extra header, a lone LF, a lone CR and an embedded NUL.
  // The NUL survives only because the string is built with an explicit length of 3.
  for (const std::string& value : std::vector<std::string>{"a\r\nX-Injected: 1", "a\nb", "a\rb", std::string("a\0b", 3)}) {
    auto head = client.get_status({server.base_url() + "/", {{"Authorization", "Bearer " + value}}});
    ASSERT_FALSE(head.ok());
    // The error text must not echo the value or even the Bearer prefix, so a credential cannot
    // reach a log through the error message.
    EXPECT_EQ(head.error().message.find(value), std::string::npos);
    EXPECT_EQ(head.error().message.find("Bearer"), std::string::npos);
  }
  // Across all four attempts the server received nothing, so each value is refused before any
  // request is sent.
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClientTest, StreamsChunksInOrderAndReportsTheContentLength) {
  LoopbackServer server;
  server.routes().Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
    // The counter is shared through a shared_ptr because the chunk provider is called after this
    // handler returns. A captured local would no longer exist by then.
    auto n = std::make_shared<int>(0);
    res.set_chunked_content_provider("application/octet-stream",
                                     [n](size_t, httplib::DataSink& sink) {
                                       // After 50 chunks, "<0>" through "<49>", the provider calls
                                       // done() and ends the chunked body.
                                       if (*n == 50) {
                                         sink.done();
                                         return true;
                                       }
                                       std::string chunk = "<" + std::to_string((*n)++) + ">";
                                       return sink.write(chunk.data(), chunk.size());
                                     });
  });
  server.routes().Get("/sized", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(300000, 'x'), "application/octet-stream");
  });
  server.start();
  HttpClient client = make_client();

  std::string expected;
  // The expected text is "<0><1>...<49>" joined together, so any chunk that is reordered, lost or
  // repeated changes the string.
  for (int i = 0; i < 50; ++i) expected += "<" + std::to_string(i) + ">";
  std::string received;
  int heads = 0;
  auto head = client.get(
      {server.base_url() + "/chunked"},
      [&](const HttpHead& h) {
        ++heads;
        // A chunked body announces no length, so the head reports none.
        EXPECT_FALSE(h.content_length.has_value());
        EXPECT_TRUE(received.empty());  // the head comes before any body
        return true;
      },
      [&](std::string_view chunk) -> Status {
        received.append(chunk);
        return {};
      });
  ASSERT_THAT(head, IsOk());
  EXPECT_EQ(heads, 1);
  EXPECT_EQ(received, expected);

  // get_body returns the head and the whole body as a pair. For a fixed-size body, the head
  // carries its Content-Length of 300000.
  auto sized = client.get_body({server.base_url() + "/sized"});
  ASSERT_THAT(sized, IsOk());
  EXPECT_EQ(sized->first.status, 200);
  EXPECT_EQ(sized->first.content_length, std::optional<std::uint64_t>(300000));
  EXPECT_EQ(sized->second.size(), 300000u);
}

TEST(HttpClientTest, ChunkHandlerErrorStopsTheTransferAndIsTheResult) {
  LoopbackServer server;
  server.routes().Get("/big", [](const httplib::Request&, httplib::Response& res) {
    // The body is 1 << 20 = 1048576 bytes, large enough that calls staying at 1 shows the transfer
    // ended at the first failing chunk.
    res.set_content(std::string(1 << 20, 'x'), "application/octet-stream");
  });
  server.start();
  HttpClient client = make_client();
  int calls = 0;
  // nullptr is passed for the head callback, which this call accepts.
  auto head = client.get({server.base_url() + "/big"}, nullptr, [&](std::string_view) -> Status {
    ++calls;
    return make_error("disk full");
  });
  // The result is the handler's own error, not a generic transfer failure.
  EXPECT_THAT(head, HasError("disk full"));
  EXPECT_EQ(calls, 1);
}

TEST(HttpClientTest, ConnectionClosedMidBodyIsAnError) {
  RawServer server([](const std::string&) {
    // The head promises 1000 bytes, but only the 10 characters "only ten b" follow.
    return std::string("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nonly ten b");
  });
  server.start();
  HttpClient client = make_client();
  std::string received;
  auto head = client.get({server.base_url() + "/"}, nullptr, [&](std::string_view chunk) -> Status {
    received.append(chunk);
    return {};
  });
  ASSERT_FALSE(head.ok());
  EXPECT_FALSE(head.error().message.empty());
  // The bytes that did arrive still reach the chunk handler before the short body is reported as
  // an error.
  EXPECT_EQ(received, "only ten b");
}

// An endless body and a body that never comes: taking the status must not wait for either.
TEST(HttpClientTest, GetStatusLetsGoOfTheBodyWithoutReadingIt) {
  LoopbackServer server;
  std::atomic<std::size_t> bytes_sent{0};
  server.routes().Get("/endless", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [&](size_t, httplib::DataSink& sink) {
                                       // Production stops once the server is stopping, so the
                                       // endless stream does not hold up shutdown at the end of
                                       // the test.
                                       if (server.stopping()) return false;
                                       std::string chunk(64 * 1024, 'x');
                                       bytes_sent += chunk.size();
                                       return sink.write(chunk.data(), chunk.size());
                                     });
  });
  server.start();
  RawServer silent([&](const std::string&) {
    // Head with a large length, then no body at all until the test ends.
    return std::string("HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\n\r\n");
  });
  silent.start();

  // The overall limit is 3 s. If get_status read either body, the endless one would never finish
  // and the silent one would never arrive, so an ok result shows it returned after the head.
  HttpClient client = make_client(3s);
  auto endless = client.get_status({server.base_url() + "/endless"});
  ASSERT_THAT(endless, IsOk());
  EXPECT_EQ(endless->status, 200);

  auto large = client.get_status({silent.base_url() + "/"});
  ASSERT_THAT(large, IsOk());
  // The length comes from the head alone; none of the body was read.
  EXPECT_EQ(large->content_length, std::optional<std::uint64_t>(1000000000));
}

TEST(HttpClientTest, FollowsUpToTenRedirectsAndFailsOnTheEleventh) {
  LoopbackServer server;
  // /hop/N redirects to /hop/N-1; /hop/0 answers 200 with "done".
  server.routes().Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    // matches[1] is the digits group of the path pattern.
    int n = std::stoi(req.matches[1]);
    if (n == 0) {
      res.set_content("done", "text/plain");
    } else {
      // Odd hops answer 302 and even hops 301, so one chain exercises both: /hop/10 gives 301 to
      // /hop/9, which gives 302 to /hop/8.
      res.set_redirect("/hop/" + std::to_string(n - 1), n % 2 ? 302 : 301);
      res.set_content("redirect body", "text/plain");
    }
  });
  server.start();
  HttpClient client = make_client();

  // /hop/10 needs exactly ten redirects to reach /hop/0; /hop/11 needs eleven.
  auto ten = client.get_body({server.base_url() + "/hop/10"});
  ASSERT_THAT(ten, IsOk());
  EXPECT_EQ(ten->first.status, 200);
  EXPECT_EQ(ten->second, "done");  // bodies of the redirects are not handed over

  auto eleven = client.get_status({server.base_url() + "/hop/11"});
  ASSERT_FALSE(eleven.ok());
  EXPECT_FALSE(eleven.error().message.empty());
}

TEST(HttpClientTest, RedirectToAnotherHostDropsTheAuthorizationHeader) {
  RawServer other([](const std::string&) { return test::http_response(200); });
  other.start();
  RawServer first([&](const std::string&) {
    // Location is an absolute URL on the other server, so the client must open a new connection to
    // follow it.
    return test::http_response(302, {}, {{"Location", other.base_url() + "/landing"}});
  });
  first.start();
  HttpClient client = make_client();
  auto head = client.get_status({first.base_url() + "/", {{"Authorization", "Bearer secret-key"}}});
  ASSERT_THAT(head, IsOk());
  EXPECT_EQ(head->status, 200);
  ASSERT_EQ(first.requests().size(), 1u);
  // The first hop does carry the header, so its absence below is due to the redirect and not to
  // the header never being sent.
  EXPECT_NE(first.requests()[0].find("Authorization: Bearer secret-key\r\n"), std::string::npos);
  ASSERT_EQ(other.requests().size(), 1u);
  // The whole raw request is searched, so the key may not appear in any header line.
  EXPECT_EQ(other.requests()[0].find("secret-key"), std::string::npos);
}

TEST(HttpClientTest, RefusesSchemesOtherThanHttpAndHttps) {
  RawServer server([](const std::string&) {
    // A redirect leads to a file URL, and the next lines try a file URL and an ftp URL directly.
    // The scheme rule therefore holds for redirect targets and for the first URL alike.
    return test::http_response(302, {}, {{"Location", "file:///etc/passwd"}});
  });
  server.start();
  HttpClient client = make_client();
  EXPECT_FALSE(client.get_status({server.base_url() + "/"}).ok());
  EXPECT_FALSE(client.get_body({"file:///etc/passwd"}).ok());
  EXPECT_FALSE(client.get_status({"ftp://127.0.0.1:1/x"}).ok());
}

TEST(HttpClientTest, FailsWhenTheServerStallsPastTheTimeout) {
  // The handler blocks until the server stops (at most 30 s), so the client receives no bytes and
  // only its time-out can end the request.
  RawServer server([&](const std::string&) {
    server.wait_for_stop(30s);
    return std::string();
  });
  server.start();
  HttpClient client = make_client(800ms);
  auto head = client.get_status({server.base_url() + "/"});
  ASSERT_FALSE(head.ok());
  // Searching for "imed out" matches both "Timed out" and "timed out".
  EXPECT_NE(head.error().message.find("imed out"), std::string::npos) << head.error().message;

  // A per-request time-out replaces the client's.
  HttpClient patient = make_client(0ms);
  // The third field is the request's own 300 ms time-out. The server still stalls, so this request
  // fails as well.
  auto request = HttpRequest{server.base_url() + "/", {}, 300ms};
  EXPECT_FALSE(patient.get_status(request).ok());
}

TEST(HttpClientTest, FailsWhenTheConnectionIsRefused) {
  int port;
  {
    // The server is destroyed when the block ends, so nothing listens any longer on the port it
    // was just given.
    RawServer gone([](const std::string&) { return std::string(); });
    gone.start();
    port = gone.port();
  }
  HttpClient client = make_client();
  auto head = client.get_status({"http://127.0.0.1:" + std::to_string(port) + "/"});
  ASSERT_FALSE(head.ok());
  EXPECT_FALSE(head.error().message.empty());
}

// On Linux the system's proxy settings are the standard proxy environment variables.
TEST(HttpClientTest, UsesTheProxyFromTheEnvironment) {
  // The proxy answers 204 to every request. The target host ends in .invalid, a reserved name that
  // never resolves, so a 204 can only have come from the proxy.
  RawServer proxy([](const std::string&) { return test::http_response(204); });
  proxy.start();
  ::setenv("http_proxy", proxy.base_url().c_str(), 1);
  // The client is created after the variable is set and used before it is unset.
  HttpClient client = make_client();
  auto head = client.get_status({"http://relay.invalid/v1/models"});
  ::unsetenv("http_proxy");
  ASSERT_THAT(head, IsOk());
  EXPECT_EQ(head->status, 204);
  ASSERT_EQ(proxy.requests().size(), 1u);
  // A request sent through an HTTP proxy carries the absolute URL in its request line. rfind(...,
  // 0) == 0 checks that the raw request starts with it.
  EXPECT_EQ(proxy.requests()[0].rfind("GET http://relay.invalid/v1/models HTTP/1.1\r\n", 0), 0u);
}

TEST(HttpClientTest, TrustsTheTestCaOnlyWhenGivenAsExtraCa) {
  LoopbackServer server(LoopbackServer::Scheme::https);
  server.routes().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("secure", "text/plain");
  });
  server.start();

  // Passing the test CA as an extra CA is what makes this client accept the server's certificate.
  HttpClient trusting = make_client(10s, test::test_certificates().ca_file);
  auto ok = trusting.get_body({server.base_url() + "/"});
  ASSERT_THAT(ok, IsOk());
  EXPECT_EQ(ok->second, "secure");

  HttpClient plain = make_client();
  // A client without the extra CA refuses the same server, and its message must name the
  // certificate problem.
  auto refused = plain.get_status({server.base_url() + "/"});
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message.find("certificate"), std::string::npos)
      << refused.error().message;
}

TEST(HttpClientTest, HttpsOnlyRequestRefusesAnHttpAddressAndADowngradingRedirect) {
  // A source answering over https that sends the client on to plain http (where anyone on
  // the path could swap the bytes) is refused when the request asks for https only; the
  // plain server never hears from it. Without the flag the redirect is followed.
  LoopbackServer plain(LoopbackServer::Scheme::http);
  // This counts requests that reach the plain server. It is atomic because the handler runs on the
  // server's own thread.
  std::atomic<int> plain_hits{0};
  plain.routes().Get("/image", [&](const httplib::Request&, httplib::Response& res) {
    ++plain_hits;
    res.set_content("swapped", "application/octet-stream");
  });
  plain.start();
  LoopbackServer secure(LoopbackServer::Scheme::https);
  secure.routes().Get("/image", [&](const httplib::Request&, httplib::Response& res) {
    // The https source redirects with an absolute http URL, which is a downgrade.
    res.set_redirect(plain.base_url() + "/image", 302);
  });
  secure.start();
  HttpClient client = make_client(10s, test::test_certificates().ca_file);

  HttpRequest downgrade{secure.base_url() + "/image"};
  downgrade.https_only = true;
  auto refused = client.get_body(downgrade);
  ASSERT_FALSE(refused.ok());
  HttpRequest direct{plain.base_url() + "/image"};
  direct.https_only = true;
  EXPECT_FALSE(client.get_body(direct).ok());
  // The handler never ran, so neither the redirect nor the direct http request reached the plain
  // server.
  EXPECT_EQ(plain_hits.load(), 0);

  // The same request without https_only follows the downgrade and receives the plain server's
  // body.
  auto followed = client.get_body({secure.base_url() + "/image"});
  ASSERT_THAT(followed, IsOk());
  EXPECT_EQ(followed->second, "swapped");
}

TEST(HttpClientTest, CreateFailsForAnUnreadableExtraCa) {
  HttpClientOptions options;
  // The path does not exist, so create itself fails instead of the first request.
  options.extra_ca_file = "/nonexistent/ca.pem";
  EXPECT_FALSE(HttpClient::create(options).ok());
}

TEST(HttpClientTest, StatusErrorText) {
  struct Case {
    long status;
    const char* text;
  };
  for (const Case& c : {
           // The text names a client error for 4xx and a server error for 5xx, then the code with
           // its reason phrase or "<unknown status code>", then the URL.
           Case{403, "HTTP status client error (403 Forbidden) for url (https://h.example/x)"},
           Case{404, "HTTP status client error (404 Not Found) for url (https://h.example/x)"},
           Case{500, "HTTP status server error (500 Internal Server Error) for url (https://h.example/x)"},
           Case{599, "HTTP status server error (599 <unknown status code>) for url (https://h.example/x)"},
       }) {
    EXPECT_EQ(HttpClient::status_error_text(c.status, "https://h.example/x"), c.text);
  }
}

// Run with the 7.54 preload (ctest's http_test_on_libcurl_7_54): the newer options were
// refused, so the requests of the other cases went through the older stand-ins.
TEST(HttpOldLibcurl, NewerOptionsAreRefusedUnderThePreload) {
  // The test is skipped unless the preload run sets this variable.
  if (std::getenv("TESSARY_OLD_LIBCURL") == nullptr) GTEST_SKIP() << "only with the libcurl 7.54 preload";
  // RTLD_DEFAULT searches every loaded object, so the counter is found only if the preloaded
  // library exports it.
  const auto* refused = static_cast<const int*>(::dlsym(RTLD_DEFAULT, "tessary_refused_curl_options"));
  ASSERT_NE(refused, nullptr) << "the preload library is not loaded";
  // Reading the counter first means only options refused during this request are counted.
  const int before = *refused;
  LoopbackServer server;
  server.routes().Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  server.start();
  auto head = make_client().get_status({server.base_url() + "/"});
  ASSERT_THAT(head, IsOk());
  EXPECT_EQ(head->status, 200);
  // The counter grew and the request still returned 200: newer options were refused, yet the
  // request succeeded.
  EXPECT_GT(*refused, before);
}

}  // namespace
}  // namespace tessary::platform
