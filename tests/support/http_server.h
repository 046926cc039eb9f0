// Loopback servers for network tests, always on 127.0.0.1 with an ephemeral port.
//
//   LoopbackServer server(LoopbackServer::Scheme::https);   // or ::http (default)
//   server.routes().Get("/v1/models", [](const httplib::Request&, httplib::Response& res) {
//     res.status = 200;
//   });
//   server.start();
//   client.get_status({server.base_url() + "/v1/models"});
//   // stopped by the destructor (or stop())
//
// The HTTPS form serves the certificate of the test CA (support/test_ca.h); only a client
// given test_certificates().ca_file as its extra CA trusts it.
//
// RawServer answers with bytes a test writes itself and records every request head
// exactly as received: for byte-level checks of what a client sends, and for stalls.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessary::test {

// Lets handlers hang until the server stops (or a bound passes), so a stalled handler
// never holds up the end of a test.
class StopSignal {
 public:
  // True when stopped, false when `max` passed first.
  bool wait(std::chrono::milliseconds max) const;
  bool stopped() const;
  void fire();

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  bool stopped_ = false;
};

class LoopbackServer {
 public:
  enum class Scheme { http, https };

  explicit LoopbackServer(Scheme scheme = Scheme::http);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Register handlers here before start().
  httplib::Server& routes() { return *server_; }

  // Binds 127.0.0.1 on a free port and serves on a background thread; connections are
  // accepted as soon as start() returns.
  void start();
  void stop();

  int port() const { return port_; }
  std::string base_url() const;  // "http(s)://127.0.0.1:<port>", no trailing slash

  // For handlers: blocks until stop() or `max` passes; true when the server stopped.
  bool wait_for_stop(std::chrono::milliseconds max) const { return stop_.wait(max); }
  bool stopping() const { return stop_.stopped(); }

 private:
  Scheme scheme_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  StopSignal stop_;
};

class RawServer {
 public:
  // Gets the request head (request line and header lines up to and including the blank
  // line) and returns the bytes to send back; the connection is then closed. A responder
  // may block (for example on wait_for_stop) to make the server stall.
  using Responder = std::function<std::string(const std::string& request_head)>;

  explicit RawServer(Responder responder);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  void start();
  void stop();

  int port() const { return port_; }
  std::string base_url() const;  // "http://127.0.0.1:<port>"

  // Every request head received so far, in order.
  std::vector<std::string> requests() const;

  bool wait_for_stop(std::chrono::milliseconds max) const { return stop_.wait(max); }

 private:
  void serve();

  Responder responder_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  StopSignal stop_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

// A response head plus body in HTTP/1.1 form with Content-Length and "Connection: close".
std::string http_response(int status, const std::string& body = {},
                          const std::vector<std::pair<std::string, std::string>>& headers = {});

}  // namespace tessary::test
