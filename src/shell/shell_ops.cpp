/*
 * Maps a call name to the shell operation it grants. Names without the "shell:" prefix are left to
 * the backend. The nine window names must match exactly, and the two bench names count only when
 * bench is set. Any other prefixed name is refused.
 */
#include "shell/shell_ops.h"

#include <array>
#include <utility>

namespace tessary::shell {

ShellOp classify_shell_op(std::string_view name, bool bench) {
  if (!name.starts_with(SHELL_PREFIX)) return ShellOp::not_shell;
  static constexpr std::array<std::pair<std::string_view, ShellOp>, 9> kGranted = {{
      {"shell:window.minimize", ShellOp::minimize},
      {"shell:window.close", ShellOp::close},
      {"shell:window.start_dragging", ShellOp::start_dragging},
      {"shell:window.toggle_maximize", ShellOp::toggle_maximize},
      {"shell:window.set_focus", ShellOp::set_focus},
      {"shell:window.title", ShellOp::title},
      {"shell:window.is_maximized", ShellOp::is_maximized},
      {"shell:window.is_resizable", ShellOp::is_resizable},
      {"shell:window.is_decorated", ShellOp::is_decorated},
  }};
  for (const auto& [granted, op] : kGranted) {
    if (name == granted) return op;
  }
  // Without bench, "shell:bench.ready" falls through to not_allowed like any unknown name.
  if (bench) {
    if (name == "shell:bench.ready") return ShellOp::bench_ready;
    if (name == "shell:bench.channel") return ShellOp::bench_channel;
  }
  return ShellOp::not_allowed;
}

}  // namespace tessary::shell
