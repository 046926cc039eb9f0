// A base-layer source that includes the installer: the layer check must refuse it.
#include "base/result.h"
#include "installer/env.h"
#include "tessary_config.h"
