/*
 * Provides local HTTP endpoints for tests. LoopbackServer runs a cpp-httplib server, plain or TLS
 * with the test certificates, on its own thread at a free loopback port. RawServer accepts one
 * connection at a time on a bare socket, records each request head and answers with whatever its
 * responder returns. Both stop through a StopSignal, a mutex-guarded flag with a condition
 * variable that other threads can poll or wait on. http_response builds the raw replies, and any
 * set-up failure aborts the process.
 */
#include "support/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "support/test_ca.h"

namespace tessary::test {

namespace {
[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "loopback server: %s\n", what);
  std::abort();
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    // Any other code gets the phrase "Status": 418 gives "HTTP/1.1 418 Status".
    default: return "Status";
  }
}
}  // namespace

bool StopSignal::wait(std::chrono::milliseconds max) const {
  std::unique_lock lock(mutex_);
  // Returns true if fire() came before or during the wait, and false after `max` without it. The
  // predicate also covers spurious wake-ups.
  return cv_.wait_for(lock, max, [this] { return stopped_; });
}

bool StopSignal::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

void StopSignal::fire() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  // Waiters are notified after the lock is released, so they need not block again on the mutex.
  cv_.notify_all();
}

// ---- LoopbackServer ----

LoopbackServer::LoopbackServer(Scheme scheme) : scheme_(scheme) {
  if (scheme == Scheme::https) {
    const TestCertificates& certs = test_certificates();
    // The certificate and key files come from the shared test certificates. A server that cannot
    // load them aborts.
    auto server = std::make_unique<httplib::SSLServer>(certs.cert_file.c_str(), certs.key_file.c_str());
    if (!server->is_valid()) fail("TLS server set-up failed");
    server_ = std::move(server);
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
}

LoopbackServer::~LoopbackServer() { stop(); }

void LoopbackServer::start() {
  // bind_to_any_port picks a free port on the loopback address only.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) fail("bind failed");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() is a no-op until the listening loop runs; a server stopped before that would
  // listen forever and its thread would never join.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void LoopbackServer::stop() {
  // The signal is fired before the server is stopped. The joinable check makes a second stop(),
  // such as the destructor's, do nothing more.
  stop_.fire();
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

std::string LoopbackServer::base_url() const {
  return std::string(scheme_ == Scheme::https ? "https" : "http") + "://127.0.0.1:" +
         std::to_string(port_);
}

// ---- RawServer ----

RawServer::RawServer(Responder responder) : responder_(std::move(responder)) {}

RawServer::~RawServer() { stop(); }

void RawServer::start() {
  // SOCK_CLOEXEC keeps the socket out of any child processes the test starts.
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) fail("socket failed");
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname reads back into port_.
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) fail("bind failed");
  if (::listen(listen_fd_, 16) != 0) fail("listen failed");
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

void RawServer::stop() {
  stop_.fire();
  // The socket is closed only after the thread has joined, so serve() never polls a closed
  // descriptor.
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
  }
}

std::string RawServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> RawServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void RawServer::serve() {
  while (!stop_.stopped()) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 20 ms poll limit lets the loop see stop() within about that time, even with no client.
    if (::poll(&p, 1, 20) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::string head;
    char buf[4096];
    // Bytes are read only up to the blank line that ends the headers. A body is never read, and a
    // client that closes early gets neither a record nor a reply.
    while (head.find("\r\n\r\n") == std::string::npos && !stop_.stopped()) {
      pollfd c{fd, POLLIN, 0};
      if (::poll(&c, 1, 20) <= 0) continue;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<std::size_t>(n));
    }
    if (auto end = head.find("\r\n\r\n"); end != std::string::npos) {
      // Anything received past the blank line is cut off, so requests() holds heads only.
      head.resize(end + 4);
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(head);
      }
      std::string reply = responder_(head);
      std::size_t sent = 0;
      while (sent < reply.size()) {
        // MSG_NOSIGNAL turns a peer that has gone into an error return instead of a SIGPIPE.
        ssize_t n = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }
}

std::string http_response(int status, const std::string& body,
                          const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
  for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
  // Example: http_response(204, "") gives "HTTP/1.1 204 No Content\r\nContent-Length:
  // 0\r\nConnection: close\r\n\r\n".
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  // Connection: close matches the raw server, which closes each connection after one reply.
  out += "Connection: close\r\n\r\n";
  out += body;
  return out;
}

}  // namespace tessary::test
