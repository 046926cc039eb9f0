// Placeholder until this module is written.
#include "installer/codex_windows.h"
namespace tessary::installer {
Status install_codex_windows(const Env&, Channel&) { return make_error("Codex 安装尚未实现"); }
std::optional<std::string> find_winget(const Env&) { return std::nullopt; }
void open_codex_store_page(const Env&, Channel&) {}
}
