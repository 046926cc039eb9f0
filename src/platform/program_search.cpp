/*
 * Lists the files a program name may stand for on POSIX systems: the name itself when it holds a
 * '/', else the name in each absolute PATH folder. Also tells a Windows folder that names a place
 * by itself from one relative to a current drive or folder.
 */
#include "platform/program_search.h"

namespace tessary::platform {

std::vector<std::string> posix_program_candidates(std::string_view program,
                                                  std::string_view path_value) {
  if (program.find('/') != std::string_view::npos) return {std::string(program)};
  std::vector<std::string> out;
  if (program.empty()) return out;
  std::size_t pos = 0;
  // The `<=` also visits the entry after the last ':'; for "/usr/bin:" the trailing empty entry is
  // skipped and pos ends at size + 1, which stops the loop.
  while (pos <= path_value.size()) {
    std::size_t end = path_value.find(':', pos);
    if (end == std::string_view::npos) end = path_value.size();
    const std::string_view folder = path_value.substr(pos, end - pos);
    pos = end + 1;
    if (folder.empty() || folder.front() != '/') continue;
    std::string candidate(folder);
    // "/usr/bin/" and "/usr/bin" both give "/usr/bin/ls" for "ls".
    if (candidate.back() != '/') candidate += '/';
    candidate += program;
    out.push_back(std::move(candidate));
  }
  return out;
}

bool is_absolute_windows_folder(std::string_view folder) {
  if (folder.size() >= 3 && ((folder[0] >= 'A' && folder[0] <= 'Z') || (folder[0] >= 'a' && folder[0] <= 'z')) &&
      folder[1] == ':' && (folder[2] == '\\' || folder[2] == '/')) {
    return true;
  }
  // UNC form: two separators of either kind, then a first name character; "\\.\" and "\\?\"
  // prefixes are refused.
  return folder.size() >= 3 && (folder[0] == '\\' || folder[0] == '/') &&
         (folder[1] == '\\' || folder[1] == '/') && folder[2] != '\\' && folder[2] != '/' &&
         folder[2] != '.' && folder[2] != '?';
}

}  // namespace tessary::platform
