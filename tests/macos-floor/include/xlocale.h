/* Stand-in for Apple's <xlocale.h>, used only by the macOS availability check
 * (scripts/test.d/15-macos-floor.sh), which compiles against glibc's C headers.
 *
 * On an Apple target libc++'s <__locale> includes <xlocale.h> and calls the _l forms
 * below, which Apple's C library has and glibc does not declare. Declaring them lets the
 * check reach our own code; nothing here is ever linked or run. */
#ifndef TESSARY_MACOS_FLOOR_XLOCALE_H
#define TESSARY_MACOS_FLOOR_XLOCALE_H

#include <locale.h>
#include <stdarg.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

int snprintf_l(char*, size_t, locale_t, const char*, ...);
int asprintf_l(char**, locale_t, const char*, ...);
int sscanf_l(const char*, locale_t, const char*, ...);
int vasprintf_l(char**, locale_t, const char*, va_list);
long long strtoll_l(const char*, char**, int, locale_t);
unsigned long long strtoull_l(const char*, char**, int, locale_t);
long double strtold_l(const char*, char**, locale_t);
double strtod_l(const char*, char**, locale_t);
float strtof_l(const char*, char**, locale_t);

#ifdef __cplusplus
}
#endif

#endif
