// HttpClient on WinHTTP, the system's HTTP stack: TLS and certificate checks by Windows
// (never switched off), the system's proxy settings (WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
// Windows 8.1 and later). Redirects are followed here rather than by WinHTTP, so that the
// hop limit and the rule for a custom Authorization header are the same as everywhere.
// A client keeps only its settings; each request opens its own session.
#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "base/text.h"
#include "base/utf8.h"
#include "platform/http.h"
#include "platform/win_args.h"

namespace tessary::platform {
namespace {

// The first request is hop 0. A redirect received at hop 10 fails, so ten redirects are followed
// and the eleventh is refused.
constexpr int kMaxRedirects = 10;

// Owns one WinHTTP handle and closes it on destruction. Setting h to nullptr gives the handle up
// without closing it, which Unwatch does when the watchdog has already closed it.
struct Handle {
  HINTERNET h = nullptr;
  Handle() = default;
  explicit Handle(HINTERNET handle) : h(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h != nullptr) WinHttpCloseHandle(h);
  }
};

// When winhttp.dll is loaded, its message table is searched as well as the system's. With no text
// found, the result is "WinHTTP error <code>". The trailing CR, LF and spaces that FormatMessage
// leaves are trimmed.
std::string system_text(DWORD code) {
  wchar_t* buffer = nullptr;
  const HMODULE module = GetModuleHandleW(L"winhttp.dll");
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM |
                      (module != nullptr ? FORMAT_MESSAGE_FROM_HMODULE : 0);
  const DWORD n = FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = n > 0 ? wide_to_utf8(std::wstring(buffer, n)) : "WinHTTP error " + std::to_string(code);
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

Error last_error() { return make_error(system_text(GetLastError())); }

// Rejects DEL and every control character except tab. Names also reject ':', space and tab. A CR
// or LF would otherwise end a line in the header block built in get and start another one.
bool header_text_is_safe(std::string_view text, bool is_name) {
  for (unsigned char c : text) {
    if (c == 0x7f || (c < 0x20 && c != '\t')) return false;
    if (is_name && (c == ':' || c == ' ' || c == '\t')) return false;
  }
  return true;
}

struct Url {
  bool https = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path;  // path and query
};

Result<Url> crack(const std::string& url) {
  const std::wstring wide = utf8_to_wide(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // A length of -1 makes WinHttpCrackUrl return pointers into `wide` instead of copies. They are
  // copied out below while `wide` is still alive.
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength =
      static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) {
    return make_error("invalid URL");
  }
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    return make_error("unsupported protocol");
  }
  Url out;
  out.https = parts.nScheme == INTERNET_SCHEME_HTTPS;
  out.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  out.port = parts.nPort;
  out.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  // The extra info (query and fragment) is kept with the path. An empty result becomes "/".
  out.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (out.path.empty()) out.path = L"/";
  return out;
}

// The Location of a redirect made absolute against the address it came from.
std::string resolve(const std::string& base, const Url& from, const std::string& location) {
  if (location.find("://") != std::string::npos) return location;
  const std::string origin = (from.https ? "https://" : "http://") + wide_to_utf8(from.host) + ":" +
                             std::to_string(from.port);
  if (location.starts_with("//")) return (from.https ? "https:" : "http:") + location;
  if (location.starts_with("/")) return origin + location;
  std::string dir = wide_to_utf8(from.path);
  dir = dir.substr(0, dir.find('?'));
  dir = dir.substr(0, dir.rfind('/') + 1);
  static_cast<void>(base);
  return origin + dir + location;
}

std::optional<std::wstring> query_header(HINTERNET request, DWORD what) {
  // The first call has no buffer and only learns the size in bytes. Any error other than
  // ERROR_INSUFFICIENT_BUFFER, such as a missing header, gives nothing.
  DWORD size = 0;
  WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  // The second call sets size to the bytes written without the terminator, so the string is
  // trimmed to that.
  value.resize(size / sizeof(wchar_t));
  return value;
}

int clamp_ms(std::chrono::milliseconds ms) {
  if (ms.count() <= 0) return 0;  // WinHTTP: 0 means no limit
  // Values above INT_MAX are clamped to INT_MAX.
  return ms.count() > 0x7fffffff ? 0x7fffffff : static_cast<int>(ms.count());
}

// The whole-exchange time-out: WinHTTP's own time-outs bound each wait, not the sum, so a
// watchdog thread closes the request in flight when the deadline passes; the blocked
// call then fails and the request reports the time-out.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::milliseconds total) {
    // A total of zero or below starts no thread, so the exchange has no overall limit.
    if (total.count() <= 0) return;
    const auto deadline = std::chrono::steady_clock::now() + total;
    thread_ = std::thread([this, deadline] {
      std::unique_lock lock(mu_);
      // The predicate form returns true once done_ is set, and the thread then exits without
      // closing anything.
      if (cv_.wait_until(lock, deadline, [this] { return done_; })) return;
      fired_ = true;
      // The handle is closed under the mutex, so it cannot happen between the main thread's watch
      // and unwatch calls.
      if (current_ != nullptr) WinHttpCloseHandle(current_);
      current_ = nullptr;
    });
  }
  // done_ must be set and the thread joined before the members it uses are destroyed.
  ~Watchdog() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  // Main thread: the request now in flight. False when the time is already up.
  bool watch(HINTERNET request) {
    std::lock_guard lock(mu_);
    current_ = request;
    // When this returns false the thread has already ended, so the caller's Handle still owns the
    // request and closes it.
    return !fired_;
  }
  // Main thread: done with the request. True when the watchdog closed it (the caller must
  // not close it again).
  bool unwatch() {
    std::lock_guard lock(mu_);
    current_ = nullptr;
    return fired_;
  }
  bool fired() {
    std::lock_guard lock(mu_);
    return fired_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  HINTERNET current_ = nullptr;
  bool fired_ = false;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace

struct HttpClient::Impl {
  HttpClientOptions options;
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient> HttpClient::create(const HttpClientOptions& options) {
  // Zero is allowed and means no limit. Only negative time-outs are rejected.
  if (options.total_timeout.count() < 0 || options.connect_timeout.count() < 0) {
    return make_error("negative HTTP time-out");
  }
  // Trust stays with the system's store on Windows.
  if (!options.extra_ca_file.empty()) return make_error("an extra CA file is not supported on Windows");
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  return HttpClient(std::move(impl));
}

Result<HttpHead> HttpClient::get(const HttpRequest& request, const HeadHandler& on_head,
                                 const ChunkHandler& on_chunk) const {
  // Headers are checked before any network work, so a bad header opens no session.
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || !header_text_is_safe(name, true)) return make_error("invalid HTTP header name");
    if (!header_text_is_safe(value, false)) {
      return make_error("invalid HTTP header value for " + name + ": control character");
    }
  }
  if (request.url.find('\0') != std::string::npos) return make_error("invalid URL");

  // A per-request time-out replaces the client's. Example: a total of 0 makes remaining() return
  // 0, which means no limit throughout.
  const auto total = request.timeout.value_or(impl_->options.total_timeout);
  const auto deadline = std::chrono::steady_clock::now() + total;
  // Returns 0 for no limit, -1 once the deadline has passed, and otherwise the milliseconds left.
  // Example: with a total of 5000 and 4200 elapsed, it returns 800.
  auto remaining = [&]() -> int {
    if (total.count() <= 0) return 0;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() <= 0 ? -1 : clamp_ms(left);
  };
  const Error timed_out = make_error("Operation timed out after " + std::to_string(total.count()) + " milliseconds");

  Handle session(WinHttpOpen(L"", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, 0));
  if (session.h == nullptr) {
    // Before Windows 8.1: the default proxy configuration.
    session.h = WinHttpOpen(L"", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  }
  if (session.h == nullptr) return last_error();

  // One watchdog spans every hop, so the total time-out covers the redirects too.
  Watchdog watchdog(total);
  std::string url = request.url;
  std::wstring first_host;
  for (int hop = 0;; ++hop) {
    auto target = crack(url);
    if (!target.ok()) return target.error();
    if (hop == 0) first_host = target->host;
    const int left = remaining();
    if (left < 0) return timed_out;
    const int connect = clamp_ms(impl_->options.connect_timeout);
    // The arguments are resolve, connect, send and receive. Send and receive get only the time
    // still left, so each hop gets less than the last.
    WinHttpSetTimeouts(session.h, connect, connect, left, left);

    // The connection and request handles are per hop and close when the iteration ends, including
    // on continue.
    Handle connection(WinHttpConnect(session.h, target->host.c_str(), target->port, 0));
    if (connection.h == nullptr) return last_error();
    Handle req(WinHttpOpenRequest(connection.h, L"GET", target->path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                  WINHTTP_DEFAULT_ACCEPT_TYPES, target->https ? WINHTTP_FLAG_SECURE : 0));
    if (req.h == nullptr) return last_error();
    if (!watchdog.watch(req.h)) return timed_out;
    // Whatever way this hop ends, the watchdog lets go of the handle first.
    struct Unwatch {
      Watchdog& dog;
      Handle& req;
      // Unwatch is declared after req, so it is destroyed first. A request closed by the watchdog
      // is then released before req's destructor could close it a second time.
      ~Unwatch() {
        if (dog.unwatch()) req.h = nullptr;  // closed by the watchdog already
      }
    } unwatch{watchdog, req};
    // When the watchdog fired, the failure came from its closing the handle, so it is reported as
    // the time-out.
    auto failed = [&]() -> Error { return watchdog.fired() ? timed_out : last_error(); };

    DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
    // With WinHTTP's own redirects off, 3xx responses reach the loop below, which applies the hop
    // limit and the Authorization rule.
    WinHttpSetOption(req.h, WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects, sizeof no_redirects);

    std::wstring headers = L"Accept: */*\r\n";
    // Only the host is compared, case-insensitively, against the host of hop 0. A change of scheme
    // or port still counts as the same host.
    const bool same_host = _wcsicmp(target->host.c_str(), first_host.c_str()) == 0;
    for (const auto& [name, value] : request.headers) {
      // A custom Authorization header is not carried to another host.
      if (!same_host && ascii_iequals(name, "authorization")) continue;
      // A caller's Accept header removes the default first line.
      if (ascii_iequals(name, "accept")) headers.erase(0, headers.find(L"\r\n") + 2);
      headers += utf8_to_wide(name) + L": " + utf8_to_wide(value) + L"\r\n";
    }
    // A length of -1 tells WinHTTP that the header string is NUL-terminated.
    if (!WinHttpSendRequest(req.h, headers.c_str(), static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !WinHttpReceiveResponse(req.h, nullptr)) {
      return failed();
    }

    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(req.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
      return failed();
    }
    const auto location = query_header(req.h, WINHTTP_QUERY_LOCATION);
    // A 3xx response with no Location, such as 304, is returned as the final head.
    if (status >= 300 && status < 400 && location && !location->empty()) {
      if (hop >= kMaxRedirects) return make_error("Maximum (10) redirects followed");
      url = resolve(url, *target, wide_to_utf8(*location));
      continue;
    }

    HttpHead head;
    head.status = static_cast<long>(status);
    // A missing or unparsable Content-Length leaves content_length unset. The exception from
    // stoull is swallowed.
    if (const auto length = query_header(req.h, WINHTTP_QUERY_CONTENT_LENGTH)) {
      try {
        head.content_length = std::stoull(wide_to_utf8(*length));
      } catch (...) {
      }
    }
    // When the head handler declines, no body is read and the request is closed at scope exit.
    if (on_head && !on_head(head)) return head;

    std::string buffer(65536, '\0');
    for (;;) {
      DWORD got = 0;
      if (!WinHttpReadData(req.h, buffer.data(), static_cast<DWORD>(buffer.size()), &got)) return failed();
      // A read of zero bytes marks the end of the body.
      if (got == 0) break;
      if (on_chunk) {
        if (Status s = on_chunk(std::string_view(buffer.data(), got)); !s.ok()) return s.error();
      }
    }
    // A close by the watchdog can end the reads as if the body were complete, so the time-out is
    // checked before success is reported.
    if (watchdog.fired()) return timed_out;
    return head;
  }
}

}  // namespace tessary::platform
