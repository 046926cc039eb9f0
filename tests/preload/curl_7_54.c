/* Preloaded into a test program (LD_PRELOAD), this makes the system's libcurl answer like
 * libcurl 7.54.0, the version macOS 10.13 ships: every curl_easy_setopt option added
 * after 7.54.0 is refused with CURLE_UNKNOWN_OPTION; all others go to the real libcurl.
 *
 * libcurl numbers its options in the order they were added; the last one 7.54.0 knows is
 * CURLOPT_SUPPRESS_CONNECT_HEADERS (265), so any higher number is newer. */
#define _GNU_SOURCE
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>
#include <stdarg.h>

enum { kLastOptionOf7_54 = 265 };

/* How many options were refused; the tests read it to see that the seam is in place. */
__attribute__((visibility("default"))) int tessary_refused_curl_options = 0;

typedef CURLcode (*setopt_fn)(CURL*, CURLoption, ...);

CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  static setopt_fn real = 0;
  if (!real) real = (setopt_fn)dlsym(RTLD_NEXT, "curl_easy_setopt");
  if ((int)option % 10000 > kLastOptionOf7_54) {
    __atomic_add_fetch(&tessary_refused_curl_options, 1, __ATOMIC_RELAXED);
    return CURLE_UNKNOWN_OPTION;
  }
  va_list args;
  va_start(args, option);
  CURLcode code;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    code = real(handle, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_OFF_T) {
    code = real(handle, option, va_arg(args, void*)); /* data and function pointers */
  } else {
    code = real(handle, option, va_arg(args, curl_off_t));
  }
  va_end(args);
  return code;
}
