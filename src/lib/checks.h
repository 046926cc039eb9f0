// The two checks against the relay: key validation and the connection test.
#pragma once

#include <string>

#include "lib/records.h"
#include "lib/result.h"
#include "platform/http.h"

namespace tessary {

struct CheckOptions {
  std::string default_endpoint;          // https://<relay host>/v1
  platform::HttpClientOptions http;      // 15 s total; tests shorten it
};

CheckOptions product_check_options();

Result<ApiValidationResult> validate_api_key(const CheckOptions& options, const std::string& api_key);
Result<bool> test_connection(const CheckOptions& options, const std::string& endpoint,
                             const std::string& api_key);

}  // namespace tessary
