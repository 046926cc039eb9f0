// The application: builds the command handler and the shell, opens the window on the
// embedded front-end and runs until the window closes.
#pragma once

namespace tessary {

// Does not return: the process ends with status 0 when the window has closed (commands
// still running are abandoned), or with a fatal error when the shell cannot start.
// Command-line options: --automation lets a WebDriver drive the window; anything else
// is left to the toolkit or ignored.
[[noreturn]] void run(int argc, char** argv);

}  // namespace tessary
