// What every HttpClient back end shares: the error text of an HTTP error status, and the
// two shorthands over get().
#include <string>

#include "platform/http.h"

namespace tessary::platform {

namespace {

// Only the 4xx and 5xx codes listed have a phrase. Any other value, including 1xx to 3xx and
// unlisted codes such as 419, gets the placeholder text.
std::string_view reason_phrase(long status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

}  // namespace

std::string HttpClient::status_error_text(long status, std::string_view url) {
  // Every status below 500 is labelled a client error, even one outside 4xx.
  const char* kind = status >= 500 ? "server error" : "client error";
  std::string text = "HTTP status ";
  text += kind;
  text += " (" + std::to_string(status) + " ";
  text += reason_phrase(status);
  text += ") for url (";
  text += url;
  text += ")";
  return text;
}

// The two shorthands over get(), the same for every backend.
Result<HttpHead> HttpClient::get_status(const HttpRequest& request) const {
  // The head handler returns false, so get stops after the head and reads no body. No chunk
  // handler is passed for that reason.
  return get(request, [](const HttpHead&) { return false; }, nullptr);
}

Result<std::pair<HttpHead, std::string>> HttpClient::get_body(const HttpRequest& request) const {
  std::string body;
  // The head handler returns true whatever the status, so the body of an error response is
  // collected as well.
  auto head = get(
      request, [](const HttpHead&) { return true; },
      [&body](std::string_view chunk) -> Status {
        body.append(chunk);
        // An empty Status is success, which tells get to keep reading.
        return {};
      });
  // If get fails partway, the part of the body already read is discarded and only the error is
  // passed on.
  if (!head.ok()) return head.error();
  return std::pair<HttpHead, std::string>{head.value(), std::move(body)};
}

}  // namespace tessary::platform
