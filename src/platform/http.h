// The HTTP client every network call of the program goes through (libcurl underneath):
// TLS on the system's trusted certificates (never switched off), the system's proxy
// settings (Linux: the proxy environment variables; macOS: the network settings), http and
// https only, redirects followed up to 10 hops (a custom Authorization header is not
// carried to another host), "Accept: */*" and no User-Agent unless a request sets them,
// streamed bodies. A client keeps only its settings: each request has a connection of
// its own, so one client may serve several threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace tessary::platform {

struct HttpClientOptions {
  // Zero means "no limit".
  std::chrono::milliseconds total_timeout{0};    // whole exchange, body included
  std::chrono::milliseconds connect_timeout{0};  // connection set-up only
  // Extra CA bundle trusted besides the system's. Set only by tests (and the end-to-end
  // build); the page can never reach it.
  std::string extra_ca_file;
};

struct HttpRequest {
  std::string url;
  // Added or replacing defaults. A name or value holding a control character (a line
  // break, for instance) makes the request fail before anything is sent.
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::chrono::milliseconds> timeout;          // per request, whole exchange
  // https only, for the address and every redirect: an http one fails the request with
  // the client's "unsupported protocol" text before anything is sent over it.
  bool https_only = false;
};

struct HttpHead {
  long status = 0;
  std::optional<std::uint64_t> content_length;
};

// Called once with the final response head (after redirects). Return false to let go
// of the response without reading its body; the request then still succeeds.
using HeadHandler = std::function<bool(const HttpHead&)>;
// Called for each body chunk as it arrives. Return an Error to stop the transfer;
// that error is then the request's result.
using ChunkHandler = std::function<Status(std::string_view chunk)>;

class HttpClient {
 public:
  // Error message: the client's own error text.
  static Result<HttpClient> create(const HttpClientOptions& options);

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // GET. Errors carry the client's error text (resolution, connection, TLS, time-out,
  // too many redirects, bad header value, body read error, or a handler's error).
  Result<HttpHead> get(const HttpRequest& request, const HeadHandler& on_head,
                       const ChunkHandler& on_chunk) const;

  // GET that takes the final status and lets go of the body unread.
  Result<HttpHead> get_status(const HttpRequest& request) const;

  // GET that reads the whole body into memory.
  Result<std::pair<HttpHead, std::string>> get_body(const HttpRequest& request) const;

  // The error text for a response whose status is 400 or above, e.g.
  // "HTTP status client error (403 Forbidden) for url (https://…)".
  static std::string status_error_text(long status, std::string_view url);

 private:
  struct Impl;
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessary::platform
