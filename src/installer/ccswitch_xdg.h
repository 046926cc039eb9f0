// CC Switch on a Linux desktop, for the current user and without root (portable code: the
// OS is reached only through Env, so it builds and is tested on every host): the release's
// AppImage into the XDG data folder under a stable name, a desktop entry that launches it
// and handles ccswitch:// links, the entry made the default handler of that scheme
// (xdg-mime), the desktop database refreshed where update-desktop-database exists, and
// CC Switch started from its installed path. An earlier copy is replaced only after the
// new one has been verified, and only by a rename in the same folder.
//
// Where things go (XDG base directories; $XDG_DATA_HOME when it is an absolute path,
// otherwise ~/.local/share):
//   <data>/cc-switch/CC-Switch.AppImage      the program, mode 0755
//   <data>/applications/cc-switch.desktop    its desktop entry
// and xdg-mime records the default handler in the user's mimeapps.list.
#pragma once

#include <string>
#include <string_view>

#include "installer/env.h"
#include "base/channel.h"
#include "base/result.h"

namespace tessary::installer {

inline constexpr std::string_view kCcswitchDesktopId = "cc-switch.desktop";

struct LinuxLayout {
  std::string data_home;     // $XDG_DATA_HOME, or <home>/.local/share
  std::string app_dir;       // <data_home>/cc-switch
  std::string appimage;      // <app_dir>/CC-Switch.AppImage
  std::string applications;  // <data_home>/applications
  std::string desktop_file;  // <applications>/cc-switch.desktop
};

// The folders of this user, from XDG_DATA_HOME (ignored unless absolute) or the home
// folder; "无法定位主目录" when neither is known.
Result<LinuxLayout> linux_layout(const Env& env);

// One path as an Exec argument, `%` doubled: bare when it holds none of the characters the
// Exec key reserves, else double-quoted with `"`, `` ` ``, `$` and `\` escaped, then escaped
// once more as a desktop-entry string value.
std::string desktop_exec_argument(std::string_view path);

// The desktop entry that launches `appimage` with a link (%u) and declares the ccswitch
// scheme. Fails for a path that is not UTF-8 or holds control characters, which an entry
// cannot carry.
Result<std::string> desktop_entry_text(const std::string& appimage);

// True when the file starts like a type-2 AppImage: an ELF header whose padding bytes
// 8..10 read "AI\x02".
bool looks_like_appimage(std::string_view head);

// Installs the downloaded AppImage `download`, whose SHA-256 must be `expected_sha256`
// (lower-case hex), registers it and launches it. Records: 95 at the start (and a second
// one at 95 when running as root), 98 at the end, task "ccswitch".
Status install_ccswitch_linux(const Env& env, const std::string& download,
                              const std::string& expected_sha256, Channel& channel);

}  // namespace tessary::installer
