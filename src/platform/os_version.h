// The running macOS's product version ("10.13.6", "14.5"). Thin: the value comes from the
// kernel's kern.osproductversion or, on systems that lack it, SystemVersion.plist.
#pragma once

#include <optional>
#include <string>

namespace tessary::platform {

#if defined(__APPLE__)
// Nothing when neither source gives a version.
std::optional<std::string> macos_product_version();
#endif

}  // namespace tessary::platform
