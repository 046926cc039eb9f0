/* Stand-in for the Apple extension of <spawn.h>, used only by the macOS availability check
 * (scripts/test.d/15-macos-floor.sh), which compiles against glibc's C headers.
 *
 * Apple's <spawn.h> adds the flag POSIX_SPAWN_CLOEXEC_DEFAULT (macOS 10.7+), which the
 * process runner sets on Apple; glibc has no such flag. The real header comes first, the
 * flag is added with Apple's value so the check reaches the code; nothing here is ever
 * linked or run. */
#ifndef TESSARY_MACOS_FLOOR_SPAWN_H
#define TESSARY_MACOS_FLOOR_SPAWN_H

#include_next <spawn.h>

#ifndef POSIX_SPAWN_CLOEXEC_DEFAULT
#define POSIX_SPAWN_CLOEXEC_DEFAULT 0x4000
#endif

#endif
