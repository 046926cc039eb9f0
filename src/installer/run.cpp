// Placeholder until this module is written.
#include "installer/run.h"
namespace tessary::installer {
Status run_installation(const Env&, const RunInputs&, Channel&) { return make_error("安装流程尚未实现"); }
Status install_steps(const Env&, Channel&, const platform::HttpClient&, const RunInputs&, const std::filesystem::path&) { return make_error("安装流程尚未实现"); }
Result<std::filesystem::path> get_temp_dir(const Env&) { return make_error("安装流程尚未实现"); }
}
