// Where a program named without a folder is looked for on POSIX systems. Only absolute
// folders of PATH count: an empty entry or a relative one ("", ".", "bin") would mean the
// current folder, where anyone able to write there could put a program of the same name.
// (The Windows form of the search is windows_program_candidates in platform/win_args.h.)
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessary::platform {

// `program` alone when it holds a '/'; else "<folder>/<program>" for every absolute
// folder of the ':'-separated PATH value, in order.
std::vector<std::string> posix_program_candidates(std::string_view program,
                                                  std::string_view path_value);

// A Windows folder that names a place by itself: "C:\..." or "C:/..." or a UNC path
// ("\\server\share"). "C:tools", "\tools" and "." depend on the current drive or folder.
bool is_absolute_windows_folder(std::string_view folder);

}  // namespace tessary::platform
