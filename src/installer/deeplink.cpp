// Placeholder until this module is written.
#include "installer/deeplink.h"
namespace tessary::installer {
Status import_providers_via_deeplink(const Env&, const std::string&, const std::string&, bool, Channel&) { return make_error("导入尚未实现"); }
}
