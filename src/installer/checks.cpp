/*
 * Checks an API key and a user-given endpoint by sending one GET for the models list with a bearer
 * header, and judging the answer by its HTTP status alone. validate_api_key and test_connection
 * both go through probe_status, which builds a new client from the options on every call, so the
 * calls share no client state. test_connection first passes the endpoint through
 * connection_test_url, which normalises the text and refuses anything that is not an absolute
 * http(s) URL with a host. If it refuses, no request is made. A client that cannot be built or a
 * server that cannot be reached comes back as an error, while a non-2xx status is an ordinary
 * result.
 */
#include "installer/checks.h"

#include <cctype>
#include <cstdio>

#include "base/text.h"
#include "tessary_config.h"

namespace tessary {

namespace {

constexpr const char* kClientFailed = "初始化 HTTP 客户端失败";
constexpr const char* kServerUnreachable = "无法连接到 API 服务器";
constexpr const char* kEndpointUnreachable = "无法连接到 API 端点";

// Inclusive 2xx range: 204 counts as success, 301 and 401 do not.
bool is_success(long status) { return status >= 200 && status <= 299; }

// One model-list request on a client of its own; the body is never read. A failure keeps
// the client's error text as its cause (it never holds the header value).
Result<long> probe_status(const CheckOptions& options, const std::string& url,
                          const std::string& api_key, const char* unreachable) {
  auto client = platform::HttpClient::create(options.http);
  if (!client.ok()) return client.error().wrap(kClientFailed);
  platform::HttpRequest request;
  request.url = url;
  request.headers.emplace_back("Authorization", "Bearer " + api_key);
  auto head = client->get_status(request);
  if (!head.ok()) return head.error().wrap(unreachable);
  return head->status;
}

// Covers every byte from 0x00 to 0x20, so NUL, other control bytes and the space are all trimmed.
bool is_c0_or_space(unsigned char c) { return c <= 0x20; }

void append_encoded(std::string& out, unsigned char c) {
  char buf[4];
  // Four bytes hold '%', two hex digits and the terminator, so 0x20 becomes "%20".
  std::snprintf(buf, sizeof buf, "%%%02X", c);
  out += buf;
}

bool in_path_encode_set(unsigned char c) {
  // Bytes at or above 0x7f are encoded one by one, so the UTF-8 pair C3 A9 becomes "%C3%A9".
  return c <= 0x20 || c >= 0x7f || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' ||
         c == '}';
}

bool in_query_encode_set(unsigned char c) {
  // Differs from the path set: a single quote is encoded here, while '`', '{' and '}' pass
  // through.
  return c <= 0x20 || c >= 0x7f || c == '"' || c == '<' || c == '>' || c == '\'';
}

}  // namespace

// Only the total timeout is set, so the connect timeout keeps the HttpClientOptions default.
CheckOptions product_check_options() {
  CheckOptions o;
  o.default_endpoint = std::string(config::DEFAULT_ENDPOINT);
  o.http.total_timeout = std::chrono::seconds(15);
  o.http.extra_ca_file = std::string(config::EXTRA_CA_FILE);
  return o;
}

Result<ApiValidationResult> validate_api_key(const CheckOptions& options, const std::string& api_key) {
  // No trailing slashes are removed here, unlike the connection test, so the default endpoint is
  // expected without one.
  auto status = probe_status(options, options.default_endpoint + "/models", api_key, kServerUnreachable);
  if (!status.ok()) return status.error();
  ApiValidationResult result;
  if (is_success(*status)) {
    result.valid = true;
    result.message = "验证成功";
    // The endpoint is filled in only on success and stays empty for a rejected key.
    result.endpoint = options.default_endpoint;
  } else {
    result.valid = false;
    result.message = "API Key 无效（HTTP " + std::to_string(*status) + "）";
  }
  return result;
}

Result<bool> test_connection(const CheckOptions& options, const std::string& endpoint,
                             const std::string& api_key) {
  auto url = connection_test_url(endpoint);
  if (!url) return make_error(kEndpointUnreachable, "not an absolute http(s) URL with a host");
  auto status = probe_status(options, *url, api_key, kEndpointUnreachable);
  if (!status.ok()) return status.error();
  // A reachable server answering with a non-2xx status gives false, not an error.
  return is_success(*status);
}

std::optional<std::string> connection_test_url(std::string_view endpoint) {
  while (!endpoint.empty() && endpoint.back() == '/') endpoint.remove_suffix(1);
  std::string raw(endpoint);
  raw += "/models";

  // Outer control characters and spaces go; tabs and line breaks go everywhere.
  std::size_t begin = 0;
  // Trimming works on the text after "/models" has been added, so only leading control bytes and
  // spaces can actually be dropped.
  std::size_t end = raw.size();
  while (begin < end && is_c0_or_space(static_cast<unsigned char>(raw[begin]))) ++begin;
  while (end > begin && is_c0_or_space(static_cast<unsigned char>(raw[end - 1]))) --end;
  std::string s;
  for (std::size_t i = begin; i < end; ++i) {
    if (raw[i] != '\t' && raw[i] != '\n' && raw[i] != '\r') s += raw[i];
  }

  // Scheme.
  std::size_t colon = s.find(':');
  if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(s[0]))) {
    return std::nullopt;
  }
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // "http+x" passes this character check but is then refused by the http/https test.
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    scheme += ascii_lower(static_cast<char>(c));
  }
  if (scheme != "http" && scheme != "https") return std::nullopt;

  // Authority: after any run of slashes (either kind), up to the path, query or fragment.
  std::size_t pos = colon + 1;
  while (pos < s.size() && (s[pos] == '/' || s[pos] == '\\')) ++pos;
  // Backslashes also end the authority, as slashes do, matching the forward-or-backslash run
  // skipped just above.
  std::size_t auth_end = s.find_first_of("/\\?#", pos);
  if (auth_end == std::string::npos) auth_end = s.size();
  std::string authority = s.substr(pos, auth_end - pos);
  // Only the part after the last '@' is checked as host and port, so "u:p@h:8080" is checked as
  // "h:8080".
  std::string host_port = authority.substr(authority.rfind('@') == std::string::npos ? 0 : authority.rfind('@') + 1);
  std::string host = host_port;
  if (!host.empty() && host[0] == '[') {
    std::size_t close = host.find(']');
    if (close == std::string::npos) return std::nullopt;
    host = host.substr(0, close + 1);
    std::string rest = host_port.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') return std::nullopt;
  } else if (std::size_t c = host.rfind(':'); c != std::string::npos) {
    std::string port = host.substr(c + 1);
    for (char d : port) {
      if (!std::isdigit(static_cast<unsigned char>(d))) return std::nullopt;
    }
    host.resize(c);
  }
  if (host.empty()) return std::nullopt;

  // Path and query, encoded; the fragment is never sent.
  std::string out = scheme + "://" + authority;
  std::size_t i = auth_end;
  if (i >= s.size() || (s[i] != '/' && s[i] != '\\')) out += '/';
  for (; i < s.size() && s[i] != '?' && s[i] != '#'; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // Backslashes in the path are written as forward slashes.
    if (c == '\\') {
      out += '/';
    } else if (in_path_encode_set(c)) {
      append_encoded(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  // Everything from '#' onward is dropped and never sent.
  if (i < s.size() && s[i] == '?') {
    out += '?';
    for (++i; i < s.size() && s[i] != '#'; ++i) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      if (in_query_encode_set(c)) {
        append_encoded(out, c);
      } else {
        out += static_cast<char>(c);
      }
    }
  }
  return out;
}

}  // namespace tessary
