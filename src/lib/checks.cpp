// Placeholder until this module is written.
#include "lib/checks.h"
#include "tessary_config.h"
namespace tessary {
// Product settings for the relay checks: the default endpoint and an extra CA file come from the
// build configuration, and every check request gets a 15-second total timeout.
CheckOptions product_check_options() { CheckOptions o; o.default_endpoint = std::string(config::DEFAULT_ENDPOINT); o.http.total_timeout = std::chrono::seconds(15); o.http.extra_ca_file = std::string(config::EXTRA_CA_FILE); return o; }
Result<ApiValidationResult> validate_api_key(const CheckOptions&, const std::string&) { return make_error("无法连接到 API 服务器"); }
Result<bool> test_connection(const CheckOptions&, const std::string&, const std::string&) { return make_error("无法连接到 API 端点"); }
}
