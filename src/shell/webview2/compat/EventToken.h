// WebView2.h includes "EventToken.h"; the MinGW-w64 headers name it in lower case.
#pragma once
#include <eventtoken.h>
