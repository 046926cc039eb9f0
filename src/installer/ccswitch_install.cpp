// Placeholder until this module is written.
#include "installer/ccswitch_install.h"
namespace tessary::installer {
Status finalize_ccswitch_install(const Env&, const std::filesystem::path&, Channel&) { return make_error("CC-switch 安装尚未实现"); }
}
