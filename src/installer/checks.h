// The two checks against the relay: key validation and the connection test.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/records.h"
#include "base/result.h"
#include "platform/http.h"

namespace tessary {

struct CheckOptions {
  std::string default_endpoint;          // https://<relay host>/v1
  platform::HttpClientOptions http;      // 15 s total; tests shorten it
};

CheckOptions product_check_options();

// GET <default endpoint>/models with "Authorization: Bearer <key>"; a 2xx answer makes the
// key valid. Errors: "初始化 HTTP 客户端失败", "无法连接到 API 服务器".
Result<ApiValidationResult> validate_api_key(const CheckOptions& options, const std::string& api_key);

// GET <endpoint without trailing slashes>/models with the same header; true for a 2xx
// answer, false for any other status. Errors: "初始化 HTTP 客户端失败", "无法连接到 API 端点".
Result<bool> test_connection(const CheckOptions& options, const std::string& endpoint,
                             const std::string& api_key);

// The URL the connection test requests for `endpoint`: every trailing "/" removed,
// "/models" appended, then read the way the URL standard reads it: leading and trailing
// control characters and spaces dropped, tabs and line breaks removed, the scheme (http or
// https only) lower-cased, and characters that cannot stand in a path or query
// percent-encoded (a blank in the path becomes %20). Nothing when the text is not an
// absolute http(s) URL with a host.
std::optional<std::string> connection_test_url(std::string_view endpoint);

}  // namespace tessary
