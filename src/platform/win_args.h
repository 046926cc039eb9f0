// Portable helpers of the Windows process runner, compiled on every OS so that they are
// tested everywhere: command-line quoting and the program search over PATH. (The UTF-8 /
// UTF-16 conversions at the edge of the wide-character API are in base/utf8.h.)
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tessary::platform {

// One argument (argv[1..]) written so that a program parsing its command line the usual
// way (the C runtime's rules, as CommandLineToArgvW) reads back exactly `arg`: quoted when
// empty or holding a space or tab, embedded quotes escaped, and backslashes doubled where
// they precede a quote (an escaped one or the closing one).
std::string quote_windows_arg(std::string_view arg);

// The whole command line: the program name in quotes (argv[0] is read up to the next
// quote, without escapes), then every argument quoted as above, separated by one space.
// Fails when the program name holds a quote or any text holds a NUL character, since no
// command line can carry those.
Result<std::string> windows_command_line(std::string_view program,
                                         const std::vector<std::string>& args);

// Where a program named without a folder is looked for, in order: every folder of the
// PATH value (';'-separated, quotes around a folder dropped, empty and relative entries
// skipped: only "C:\..." and "\\server\share" forms count), each
// with the name as given when it already has an extension, otherwise with ".com" and then
// ".exe" appended (the system's own order; script types are never started). The directory of the running program and the current directory are not
// searched, so a file dropped beside the installer cannot stand in for a system tool.
// A name holding a folder separator or a drive is returned alone, as given.
std::vector<std::string> windows_program_candidates(std::string_view program,
                                                    std::string_view path_value);

}  // namespace tessary::platform
