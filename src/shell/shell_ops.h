// The shell's own operations, called by the page under names of the form "shell:…" that
// can never equal a backend command name. Only the operations granted to the page are
// carried out; every other "shell:" name is refused.
#pragma once

#include <string_view>

namespace tessary::shell {

enum class ShellOp {
  not_shell,      // a backend command name (or an unknown one)
  not_allowed,    // a "shell:" name the page is not granted
  minimize,
  close,
  start_dragging,
  toggle_maximize,
  set_focus,
  title,
  is_maximized,
  is_resizable,
  is_decorated,
  bench_ready,    // benchmark hooks, granted only when the shell runs for a benchmark
  bench_channel,
};

inline constexpr std::string_view SHELL_PREFIX = "shell:";

ShellOp classify_shell_op(std::string_view name, bool bench = false);

}  // namespace tessary::shell
