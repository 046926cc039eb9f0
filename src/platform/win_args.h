// Portable helpers of the Windows process runner, compiled on every OS so that they are
// tested everywhere: command-line quoting, the program search over PATH, and the UTF-8 /
// UTF-16 conversions at the edge of the wide-character Windows API.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"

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

// Decodes UTF-8 into code points. Each maximal subpart of an ill-formed sequence becomes
// one U+FFFD, as the Unicode standard recommends (so does each surrogate or overlong form).
std::u32string decode_utf8(std::string_view bytes);
std::string encode_utf8(std::u32string_view text);

// `bytes` with every ill-formed sequence replaced as in decode_utf8.
std::string to_valid_utf8(std::string_view bytes);

// UTF-8 to UTF-16 (ill-formed input replaced as above) and back (an unpaired surrogate
// becomes U+FFFD).
std::u16string utf8_to_utf16(std::string_view bytes);
std::string utf16_to_utf8(std::u16string_view text);

}  // namespace tessary::platform
