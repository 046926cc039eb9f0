// HttpClient on libcurl. One easy handle per request; the client itself only keeps its
// settings (and the parsed extra CA certificates, when a test build sets them).
#include <curl/curl.h>
#ifndef __APPLE__  // Apple's libcurl uses the system's TLS; the bundle carries no OpenSSL
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "platform/http.h"

namespace tessary::platform {

#ifdef __APPLE__
namespace detail {
// The proxy address the system configuration names for `url` ("http://host:port"), or
// nothing when the system sets none for it. Defined in http_proxy_mac.cpp.
std::optional<std::string> system_proxy_for(const std::string& url);
}  // namespace detail
#endif

namespace {

std::once_flag g_curl_init_once;
CURLcode g_curl_init_code = CURLE_OK;

bool curl_ready() {
  std::call_once(g_curl_init_once, [] { g_curl_init_code = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return g_curl_init_code == CURLE_OK;
}

#ifdef __APPLE__
// No OpenSSL on Apple: an extra CA (test builds only) goes to libcurl as a CA file.
struct NoCertificate {};
using X509Ptr = std::unique_ptr<NoCertificate>;
Result<std::vector<X509Ptr>> read_pem_certificates(const std::string&) { return make_error("no OpenSSL"); }
bool curl_uses_openssl() { return false; }
CURLcode add_extra_cas(CURL*, void*, void*) { return CURLE_SSL_CERTPROBLEM; }
#else
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// Reads every certificate of a PEM bundle.
Result<std::vector<X509Ptr>> read_pem_certificates(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return make_error("cannot open CA file " + path + ": " + std::strerror(errno));
  }
  std::vector<X509Ptr> certs;
  while (X509* cert = PEM_read_X509(file, nullptr, nullptr, nullptr)) certs.emplace_back(cert);
  std::fclose(file);
  if (certs.empty()) return make_error("no certificate found in CA file " + path);
  return certs;
}

bool curl_uses_openssl() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  return info != nullptr && info->ssl_version != nullptr &&
         std::strncmp(info->ssl_version, "OpenSSL/", 8) == 0;
}
#endif

// A header line can be sent only when neither its name nor its value could split it or
// smuggle another header in: no control characters besides tab (RFC 9110 field values).
bool header_text_is_safe(std::string_view text, bool is_name) {
  for (unsigned char c : text) {
    if (c == 0x7f || (c < 0x20 && c != '\t')) return false;
    if (is_name && (c == ':' || c == ' ' || c == '\t')) return false;
  }
  return true;
}

struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct EasyFree {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// State of one transfer, shared with curl's callbacks.
struct Transfer {
  CURL* easy = nullptr;
  const HeadHandler* on_head = nullptr;
  const ChunkHandler* on_chunk = nullptr;

  // Current header block.
  bool block_has_location = false;
  std::optional<std::uint64_t> block_content_length;

  bool head_done = false;   // the final head was seen and handed over
  bool released = false;    // the head handler let go of the body
  std::optional<Error> handler_error;
  HttpHead head;
};

// Decides, at the end of each header block, whether it is the final response head: an
// informational (1xx) head or a redirect that curl is about to follow is not.
std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (t->head_done) return n;  // trailers
  std::string_view line(data, n);

  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    const bool informational = status >= 100 && status < 200;
    const bool redirect = status >= 300 && status < 400 && t->block_has_location;
    const bool final_head = !informational && !redirect;
    if (final_head) {
      t->head_done = true;
      t->head.status = status;
      t->head.content_length = t->block_content_length;
      if (*t->on_head) {
        bool keep = true;
        try {
          keep = (*t->on_head)(t->head);
        } catch (const std::exception& e) {
          t->handler_error = make_error(e.what());
          return 0;
        }
        if (!keep) {
          t->released = true;
          return 0;  // aborts the transfer; the body is never read
        }
      }
    }
    t->block_has_location = false;
    t->block_content_length.reset();
    return n;
  }

  if (ascii_istarts_with(line, "http/")) {  // status line: a new block starts
    t->block_has_location = false;
    t->block_content_length.reset();
  } else if (ascii_istarts_with(line, "location:")) {
    t->block_has_location = !trim(line.substr(9)).empty();
  } else if (ascii_istarts_with(line, "content-length:")) {
    std::string value(trim(line.substr(15)));
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(value.c_str(), &end, 10);
    if (!value.empty() && errno == 0 && end != nullptr && *end == '\0' && value[0] != '-') {
      t->block_content_length = static_cast<std::uint64_t>(v);
    }
  }
  return n;
}

std::size_t on_body_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (t->released) return 0;
  if (n == 0 || !*t->on_chunk) return n;
  try {
    Status s = (*t->on_chunk)(std::string_view(data, n));
    if (!s.ok()) {
      t->handler_error = s.error();
      return 0;
    }
  } catch (const std::exception& e) {
    t->handler_error = make_error(e.what());
    return 0;
  }
  return n;
}

#ifndef __APPLE__
struct CaCallbackData {
  const std::vector<X509Ptr>* certs;
};

// Adds the extra CA certificates to the store curl set up from the system's bundle, so
// they are trusted besides the system's CAs rather than instead of them.
CURLcode add_extra_cas(CURL*, void* ssl_ctx, void* user) {
  auto* certs = static_cast<const std::vector<X509Ptr>*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  if (store == nullptr) return CURLE_SSL_CERTPROBLEM;
  for (const auto& cert : *certs) {
    if (X509_STORE_add_cert(store, cert.get()) != 1) {
      // An already present certificate is not a failure.
      unsigned long err = ERR_peek_last_error();
      if (ERR_GET_REASON(err) != X509_R_CERT_ALREADY_IN_HASH_TABLE) return CURLE_SSL_CERTPROBLEM;
      ERR_clear_error();
    }
  }
  return CURLE_OK;
}
#endif

}  // namespace

struct HttpClient::Impl {
  HttpClientOptions options;
  std::vector<X509Ptr> extra_cas;  // parsed from options.extra_ca_file
  bool extra_ca_through_ctx = false;
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient> HttpClient::create(const HttpClientOptions& options) {
  if (!curl_ready()) return make_error("the HTTP library could not be initialised");
  if (options.total_timeout.count() < 0 || options.connect_timeout.count() < 0) {
    return make_error("negative HTTP time-out");
  }
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  if (!options.extra_ca_file.empty()) {
    if (curl_uses_openssl()) {
      auto certs = read_pem_certificates(options.extra_ca_file);
      if (!certs.ok()) return certs.error();
      impl->extra_cas = std::move(certs.value());
      impl->extra_ca_through_ctx = true;
    } else {
      // Other TLS back ends: the bundle is used on its own (test builds only).
      std::FILE* f = std::fopen(options.extra_ca_file.c_str(), "rb");
      if (f == nullptr) return make_error("cannot open CA file " + options.extra_ca_file);
      std::fclose(f);
    }
  }
  return HttpClient(std::move(impl));
}

namespace {

// Only http and https, for the first request and every redirect. The text options are
// libcurl's current form (7.85.0); an older libcurl answers CURLE_UNKNOWN_OPTION and gets
// the bit masks, which newer ones still honour but mark as deprecated.
CURLcode restrict_protocols(CURL* h, const char* names, long mask) {
  CURLcode code = curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, names);
  if (code == CURLE_OK) code = curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, names);
  if (code != CURLE_UNKNOWN_OPTION) return code;
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
  code = curl_easy_setopt(h, CURLOPT_PROTOCOLS, mask);
  if (code == CURLE_OK) code = curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS, mask);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
  return code;
}

CURLcode restrict_to_http(CURL* h) {
  return restrict_protocols(h, "http,https", static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
}

// Narrows a request to https, its redirects included (HttpRequest::https_only). Set after
// the general protocol options, which it overrides.
bool restrict_to_https(CURL* h) {
  return restrict_protocols(h, "https", static_cast<long>(CURLPROTO_HTTPS)) == CURLE_OK;
}

}  // namespace

Result<HttpHead> HttpClient::get(const HttpRequest& request, const HeadHandler& on_head,
                                 const ChunkHandler& on_chunk) const {
  std::unique_ptr<curl_slist, SlistFree> headers;
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || !header_text_is_safe(name, true)) {
      return make_error("invalid HTTP header name");
    }
    if (!header_text_is_safe(value, false)) {
      return make_error("invalid HTTP header value for " + name + ": control character");
    }
    // "Name;" is curl's form for a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next == nullptr) return make_error("out of memory building the request headers");
    headers.release();
    headers.reset(next);
  }
  if (request.url.find('\0') != std::string::npos) return make_error("invalid URL");

  std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  if (!easy) return make_error("the HTTP library could not create a request");
  CURL* h = easy.get();

  Transfer t;
  t.easy = h;
  t.on_head = &on_head;
  t.on_chunk = &on_chunk;
  char errbuf[CURL_ERROR_SIZE] = {0};

  const Impl& o = *impl_;
  // The libcurl version that introduced each option set here (libcurl's documentation).
  // macOS 10.13 ships libcurl 7.54.0: an option newer than that has an older stand-in.
  //   CURLOPT_URL, ERRORBUFFER, WRITEFUNCTION, HTTPHEADER, FOLLOWLOCATION, PROXY  7.1
  //   CURLOPT_SSL_VERIFYPEER, CAINFO                                              7.4.2
  //   CURLOPT_MAXREDIRS                                                           7.5
  //   CURLOPT_HEADERFUNCTION                                                      7.7.2
  //   CURLOPT_SSL_VERIFYHOST, HTTPGET                                             7.8.1
  //   CURLOPT_WRITEDATA                                                           7.9.7
  //   CURLOPT_NOSIGNAL, HEADERDATA                                                7.10
  //   CURLOPT_SSL_CTX_FUNCTION, SSL_CTX_DATA                                      7.10.6
  //   CURLOPT_TIMEOUT_MS, CONNECTTIMEOUT_MS                                       7.16.2
  //   CURLOPT_PROTOCOLS, REDIR_PROTOCOLS (bit masks)                              7.19.4
  //   CURLOPT_SUPPRESS_CONNECT_HEADERS                                            7.54.0
  //   CURLOPT_PROTOCOLS_STR, REDIR_PROTOCOLS_STR                                  7.85.0
  //     older libcurl: the bit masks above, with the same two schemes
  auto set = [&](CURLcode code) { return code == CURLE_OK; };
  bool ok = true;
  ok &= set(curl_easy_setopt(h, CURLOPT_URL, request.url.c_str()));
  ok &= set(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf));
  ok &= set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
  ok &= set(restrict_to_http(h));
  ok &= set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L));
  ok &= set(curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L));
  ok &= set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
  ok &= set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
  ok &= set(curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
  ok &= set(curl_easy_setopt(h, CURLOPT_HTTPGET, 1L));
  ok &= set(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header_line));
  ok &= set(curl_easy_setopt(h, CURLOPT_HEADERDATA, &t));
  ok &= set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body_data));
  ok &= set(curl_easy_setopt(h, CURLOPT_WRITEDATA, &t));
  if (headers) ok &= set(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()));

  const auto total = request.timeout.value_or(o.options.total_timeout);
  if (total.count() > 0) ok &= set(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count())));
  if (o.options.connect_timeout.count() > 0) {
    ok &= set(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                               static_cast<long>(o.options.connect_timeout.count())));
  }
  if (!o.options.extra_ca_file.empty()) {
    if (o.extra_ca_through_ctx) {
      ok &= set(curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &add_extra_cas));
      ok &= set(curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, const_cast<std::vector<X509Ptr>*>(&o.extra_cas)));
    } else {
      ok &= set(curl_easy_setopt(h, CURLOPT_CAINFO, o.options.extra_ca_file.c_str()));
    }
  }
  if (request.https_only) ok &= restrict_to_https(h);
#ifdef __APPLE__
  if (auto proxy = detail::system_proxy_for(request.url)) {
    ok &= set(curl_easy_setopt(h, CURLOPT_PROXY, proxy->c_str()));
  }
#endif
  if (!ok) return make_error("the HTTP library rejected the request settings");

  const CURLcode code = curl_easy_perform(h);
  if (t.released && t.head_done) return t.head;
  if (t.handler_error) return *t.handler_error;
  if (code != CURLE_OK) {
    std::string text = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(code));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return make_error(std::move(text));
  }
  if (!t.head_done) return make_error("no response head received");
  return t.head;
}

}  // namespace tessary::platform
