// Placeholder until this module is written.
#include "installer/ccswitch_download.h"
namespace tessary::installer {
Status download_and_install_ccswitch(const Env&, const platform::HttpClient&, const std::filesystem::path&, Channel&) { return make_error("CC-switch 安装尚未实现"); }
}
