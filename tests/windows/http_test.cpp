// The WinHTTP client against a loopback server of the test's own (Winsock, one thread),
// run for real under Wine: status and body, the final head after redirects, the hop
// limit, the Authorization header kept from another host, header checks, time-outs.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/http.h"

namespace tessary::platform {
namespace {

// Answers each request with the response its path names, and remembers the requests.
class LoopbackServer {
 public:
  // Binding to port 0 lets the system pick a free loopback port, which getsockname then reads
  // back. A single thread serves one connection at a time, so requests are answered strictly in
  // turn.
  LoopbackServer() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    int size = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    listen(listener_, 16);
    thread_ = std::thread([this] { serve(); });
  }
  // Setting stop_ and then closing the listener makes a blocked accept fail, which ends serve so
  // join can return. WSACleanup comes last, to pair with WSAStartup.
  ~LoopbackServer() {
    stop_ = true;
    closesocket(listener_);
    thread_.join();
    WSACleanup();
  }

  // Routes may be replaced while the server runs, as AtMostTenRedirects does between requests. mu_
  // guards them against the serving thread.
  void on(const std::string& path, std::string response) {
    std::lock_guard lock(mu_);
    routes_[path] = std::move(response);
  }
  // Passing "localhost" names the same server under a different host, which the Authorization test
  // depends on.
  std::string base(const char* host = "127.0.0.1") const { return "http://" + std::string(host) + ":" + std::to_string(port_); }
  std::vector<std::string> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  // Reads only up to the blank line that ends the headers; any request body is ignored. The route
  // key is everything between the first two spaces of the request line, so "GET /b?q=1 HTTP/1.1"
  // gives "/b?q=1", query included. Unknown paths get an empty 404.
  void serve() {
    while (!stop_) {
      SOCKET client = accept(listener_, nullptr, nullptr);
      if (client == INVALID_SOCKET) break;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const int n = recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      const std::size_t start = request.find(' ') + 1;
      const std::string path = request.substr(start, request.find(' ', start) - start);
      std::string response;
      {
        std::lock_guard lock(mu_);
        requests_.push_back(request);
        const auto it = routes_.find(path);
        response = it != routes_.end() ? it->second : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
      }
      // "hang" is a marker, not a response: it is swapped for a real reply sent only after the
      // delay.
      if (response == "hang") {
        // Answers, but only after any short time-out has passed.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        response = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\nlate";
      }
      send(client, response.data(), static_cast<int>(response.size()), 0);
      // Shutting down the send side before closing lets the client see the end of the response.
      shutdown(client, SD_SEND);
      closesocket(client);
    }
  }

  SOCKET listener_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::map<std::string, std::string> routes_;
  std::vector<std::string> requests_;
};

// Every response closes its connection, matching the server's handling of one request per accepted
// connection.
std::string ok(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}
std::string redirect(const std::string& status, const std::string& location) {
  return "HTTP/1.1 " + status + "\r\nLocation: " + location + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

// The first option is the client-wide time-out that the time-out test shortens to 300 ms. Every
// other test passes 0.
HttpClient client(std::chrono::milliseconds total = std::chrono::milliseconds(0)) {
  auto made = HttpClient::create({total, std::chrono::milliseconds(5000), ""});
  EXPECT_TRUE(made.ok());
  return std::move(made).value();
}

// The chain goes /a (302, relative with a query) to /b?q=1, then 301 "models-rel", which resolves
// to /models-rel, then 307 to an absolute URL. Status, Content-Length and the 200000-byte body
// must all come from that last answer. A 404 still counts as a successful request.
TEST(HttpWin, BodyStatusAndLengthOfTheFinalAnswerAfterRedirects) {
  LoopbackServer server;
  const std::string body(200000, 'x');
  server.on("/v1/models", ok(body));
  server.on("/a", redirect("302 Found", "/b?q=1"));
  server.on("/b?q=1", redirect("301 Moved Permanently", "models-rel"));
  server.on("/models-rel", redirect("307 Temporary Redirect", server.base() + "/v1/models"));
  server.on("/missing", "HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\nConnection: close\r\n\r\nno!");

  const auto got = client().get_body({server.base() + "/a", {}, std::nullopt});
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(got->first.status, 200);
  EXPECT_EQ(got->first.content_length, body.size());
  EXPECT_EQ(got->second, body);

  const auto missing = client().get_status({server.base() + "/missing", {}, std::nullopt});
  ASSERT_TRUE(missing.ok()) << missing.error().message;
  EXPECT_EQ(missing->status, 404);
}

// /r0 to /r10 takes ten redirects and succeeds. Once /r10 redirects as well, reaching /r11 needs
// eleven, and the request must fail.
TEST(HttpWin, AtMostTenRedirects) {
  LoopbackServer server;
  for (int i = 0; i < 12; ++i) server.on("/r" + std::to_string(i), redirect("302 Found", "/r" + std::to_string(i + 1)));
  server.on("/r10", ok("ten"));
  const auto ten = client().get_body({server.base() + "/r0", {}, std::nullopt});
  ASSERT_TRUE(ten.ok()) << ten.error().message;
  EXPECT_EQ(ten->second, "ten");

  server.on("/r10", redirect("302 Found", "/r11"));
  server.on("/r11", ok("eleven"));
  EXPECT_FALSE(client().get_body({server.base() + "/r0", {}, std::nullopt}).ok());
}

TEST(HttpWin, AuthorizationStaysWithTheFirstHostAndBadHeadersAreRefused) {
  LoopbackServer server;
  server.on("/start", redirect("302 Found", server.base("localhost") + "/other"));
  server.on("/other", ok("done"));
  const auto got =
      client().get_body({server.base() + "/start", {{"Authorization", "Bearer sk-secret"}, {"X-Kept", "1"}}, std::nullopt});
  ASSERT_TRUE(got.ok()) << got.error().message;
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].find("Authorization: Bearer sk-secret\r\n"), std::string::npos);
  EXPECT_NE(requests[0].find("Accept: */*\r\n"), std::string::npos);
  EXPECT_EQ(requests[1].find("sk-secret"), std::string::npos);
  EXPECT_NE(requests[1].find("X-Kept: 1\r\n"), std::string::npos);

  // A CR LF inside a value, a space in a name and an empty name must each be refused before
  // anything is sent, which the unchanged request count confirms.
  for (const auto& header : std::vector<std::pair<std::string, std::string>>{
           {"X-Bad", "a\r\nInjected: 1"}, {"Bad Name", "1"}, {"", "1"}}) {
    const auto refused = client().get_status({server.base() + "/other", {header}, std::nullopt});
    EXPECT_FALSE(refused.ok()) << header.first;
  }
  EXPECT_EQ(server.requests().size(), 2u);  // nothing was sent for them
}

// A request's own 5000 ms limit overrides the client's 300 ms, so the late answer arrives. A body
// handler's error ends the request with that same message. An unsupported scheme, text that is not
// a URL and a negative time-out at creation all fail.
TEST(HttpWin, TimeOutsHandlerErrorsAndUnsupportedAddressesFail) {
  LoopbackServer server;
  server.on("/slow", "hang");
  const auto slow = client(std::chrono::milliseconds(300)).get_status({server.base() + "/slow", {}, std::nullopt});
  EXPECT_FALSE(slow.ok());
  const auto patient = client(std::chrono::milliseconds(300))
                           .get_body({server.base() + "/slow", {}, std::chrono::milliseconds(5000)});
  ASSERT_TRUE(patient.ok()) << patient.error().message;  // the request's own limit wins
  EXPECT_EQ(patient->second, "late");

  server.on("/body", ok("abc"));
  const auto stopped = client().get({server.base() + "/body", {}, std::nullopt}, [](const HttpHead&) { return true; },
                                    [](std::string_view) -> Status { return make_error("stop here"); });
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().message, "stop here");

  EXPECT_FALSE(client().get_status({"ftp://127.0.0.1/x", {}, std::nullopt}).ok());
  EXPECT_FALSE(client().get_status({"not a url", {}, std::nullopt}).ok());
  EXPECT_FALSE(HttpClient::create({std::chrono::milliseconds(-1), {}, ""}).ok());
}

}  // namespace
}  // namespace tessary::platform
