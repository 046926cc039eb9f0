#include "installer/ccswitch_xdg.h"


#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <system_error>

#include "base/text.h"
#include "base/utf8.h"
#include "installer/ccswitch_install.h"
#include "installer/report.h"
#include "platform/fs.h"
#include "platform/sha256.h"

namespace tessary::installer {
namespace fs = platform::fs;

namespace {

constexpr std::string_view kTask = "ccswitch";
constexpr std::string_view kScheme = "x-scheme-handler/ccswitch";

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

std::string errno_text(int err) { return std::generic_category().message(err != 0 ? err : EIO); }

// What the customer reads when the home folder takes no files: the folder and the reason.
Error not_writable(const std::string& where, const std::string& why) {
  return make_error("无法写入主目录，CC-switch 未安装（" + where + "：" + why + "）");
}

// Copies `from` into the new file `to` (created 0600, never over anything).
Status copy_new(const std::string& from, const std::string& to) {
  FilePtr in(std::fopen(from.c_str(), "rb"));
  if (!in) return make_error(errno_text(errno));
  errno = 0;
  FilePtr out(fs::create_new_file(to, 0600));
  if (!out) return not_writable(to, errno_text(errno));
  char buf[64 * 1024];
  for (;;) {
    const std::size_t n = std::fread(buf, 1, sizeof buf, in.get());
    if (n > 0 && std::fwrite(buf, 1, n, out.get()) != n) return not_writable(to, errno_text(errno));
    if (n < sizeof buf) {
      if (std::ferror(in.get())) return make_error(errno_text(errno));
      break;
    }
  }
  if (std::fclose(out.release()) != 0) return not_writable(to, errno_text(errno));
  return {};
}

// SHA-256 (lower-case hex) and the first bytes of the file at `path`.
Status digest_of(const std::string& path, std::string& hex, std::string& head) {
  FilePtr in(std::fopen(path.c_str(), "rb"));
  if (!in) return make_error(errno_text(errno));
  auto digest = platform::Sha256::create();
  if (!digest) return make_error("SHA-256 初始化失败");
  char buf[64 * 1024];
  head.clear();
  for (;;) {
    const std::size_t n = std::fread(buf, 1, sizeof buf, in.get());
    if (head.size() < 16) head.append(buf, std::min<std::size_t>(n, 16 - head.size()));
    if (n > 0 && !digest->update(std::string_view(buf, n)).ok()) return make_error("SHA-256 计算失败");
    if (n < sizeof buf) {
      if (std::ferror(in.get())) return make_error(errno_text(errno));
      break;
    }
  }
  const auto md = digest->finish();
  if (!md) return make_error("SHA-256 计算失败");
  hex = lower_hex(*md);
  return {};
}

Status write_new(const std::string& path, const std::string& text) {
  errno = 0;
  FilePtr out(fs::create_new_file(path, 0644));
  if (!out) return not_writable(path, errno_text(errno));
  if (std::fwrite(text.data(), 1, text.size(), out.get()) != text.size()) {
    return not_writable(path, errno_text(errno));
  }
  if (std::fclose(out.release()) != 0) return not_writable(path, errno_text(errno));
  return {};
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

// Everything that can fail before an earlier copy is touched: folders, the staged program
// (copied, verified, made executable) and the staged desktop entry. On failure the staged
// files are gone again.
Status stage(const LinuxLayout& at, const std::string& download, const std::string& expected,
             const std::string& entry, const std::string& staged_app, const std::string& staged_entry) {
  for (const std::string* dir : {&at.app_dir, &at.applications}) {
    if (Status made = fs::make_directories(*dir); !made) return not_writable(*dir, made.error().message);
  }
  // A staged file left by an interrupted run is ours to replace.
  (void)fs::remove_tree(staged_app);
  (void)fs::remove_tree(staged_entry);
  if (Status copied = copy_new(download, staged_app); !copied) return copied;

  std::string actual;
  std::string head;
  if (Status read = digest_of(staged_app, actual, head); !read) return read;
  if (actual != expected) {
    return make_error("CC-switch 安装包校验失败（SHA-256 期望 " + expected + "，实际 " + actual +
                      "），未做任何改动");
  }
  if (!looks_like_appimage(head)) return make_error("下载的文件不是 AppImage 程序，未做任何改动");
  if (Status mode = fs::set_mode(staged_app, 0755); !mode) return not_writable(staged_app, mode.error().message);
  return write_new(staged_entry, entry);
}

}  // namespace

Result<LinuxLayout> linux_layout(const Env& env) {
  LinuxLayout at;
  // The XDG rule: a relative (or empty) XDG_DATA_HOME is invalid and ignored.
  const auto xdg = env.env_var ? env.env_var("XDG_DATA_HOME") : std::nullopt;
  if (xdg && !xdg->empty() && xdg->front() == '/') {
    at.data_home = *xdg;
  } else {
    const auto home = env.home ? env.home() : std::nullopt;
    if (!home || home->empty()) return make_error("无法定位主目录");
    at.data_home = fs::join(fs::join(*home, ".local"), "share");
  }
  at.app_dir = fs::join(at.data_home, "cc-switch");
  at.appimage = fs::join(at.app_dir, "CC-Switch.AppImage");
  at.applications = fs::join(at.data_home, "applications");
  at.desktop_file = fs::join(at.applications, kCcswitchDesktopId);
  return at;
}

std::string desktop_exec_argument(std::string_view path) {
  // A path without reserved characters stays bare: xdg-open without a desktop session
  // takes the Exec value apart at blanks and would keep quotes as part of the name.
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  if (path.find_first_of(kReserved) == std::string_view::npos) {
    std::string out;
    for (char c : path) out += c == '%' ? std::string("%%") : std::string(1, c);
    return out;
  }
  // Otherwise the Exec quoting rule, then the string-value rule (every backslash
  // doubled); a percent sign is a field code unless doubled.
  std::string out = "\"";
  for (char c : path) {
    switch (c) {
      case '"': out += "\\\\\""; break;
      case '`': out += "\\\\`"; break;
      case '$': out += "\\\\$"; break;
      case '\\': out += "\\\\\\\\"; break;
      case '%': out += "%%"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

Result<std::string> desktop_entry_text(const std::string& appimage) {
  if (!is_valid_utf8(appimage)) return make_error("安装路径包含非法字符");
  for (char c : appimage) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) return make_error("安装路径包含非法字符");
  }
  std::string try_exec;
  for (char c : appimage) try_exec += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=CC Switch\n"
         "Comment=Claude Code 与 Codex 的供应商配置切换工具\n"
         "Exec=" + desktop_exec_argument(appimage) + " %u\n"
         "TryExec=" + try_exec + "\n"
         "Terminal=false\n"
         "Categories=Development;Utility;\n"
         "MimeType=x-scheme-handler/ccswitch;\n";
}

bool looks_like_appimage(std::string_view head) {
  return head.size() >= 11 && head.substr(0, 4) == "\x7f" "ELF" && head.substr(8, 3) == std::string_view("AI\x02", 3);
}

Status install_ccswitch_linux(const Env& env, const std::string& download,
                              const std::string& expected_sha256, Channel& channel) {
  report(channel, kTask, TaskStatus::running, 95, "正在为当前用户安装 CC-switch（Linux）...");
  auto at = linux_layout(env);
  if (!at) return at.error();
  if (env.is_root && env.is_root()) {
    report(channel, kTask, TaskStatus::running, 95,
           "当前以 root 身份运行：CC-switch 将安装给 root 用户（" + at->data_home + "），其他用户看不到它");
  }
  auto entry = desktop_entry_text(at->appimage);
  if (!entry) return entry.error();

  const std::string staged_app = fs::join(at->app_dir, ".CC-Switch.AppImage.partial");
  const std::string staged_entry = fs::join(at->applications, ".cc-switch.desktop.partial");
  if (Status staged = stage(*at, download, expected_sha256, *entry, staged_app, staged_entry); !staged) {
    (void)fs::remove_tree(staged_app);
    (void)fs::remove_tree(staged_entry);
    return staged;
  }
  // The verified program and its entry take the places of the earlier ones.
  if (Status moved = fs::rename_over(staged_app, at->appimage); !moved) {
    (void)fs::remove_tree(staged_app);
    (void)fs::remove_tree(staged_entry);
    return not_writable(at->appimage, moved.error().message);
  }
  if (Status moved = fs::rename_over(staged_entry, at->desktop_file); !moved) {
    (void)fs::remove_tree(staged_entry);
    return not_writable(at->desktop_file, moved.error().message);
  }

  auto made_default = env.run_process(
      {"xdg-mime", {"default", std::string(kCcswitchDesktopId), std::string(kScheme)}, true});
  if (!made_default) {
    return make_error("无法把 CC-switch 设为 ccswitch:// 链接的打开方式（xdg-mime：" +
                      made_default.error().message + "）");
  }
  if (made_default->exit_code != 0) {
    return make_error("无法把 CC-switch 设为 ccswitch:// 链接的打开方式（xdg-mime：" +
                      trimmed(to_valid_utf8(made_default->err)) + "）");
  }
  // Menus and launchers read the database; a desktop without the tool reads the folder.
  (void)env.run_process({"update-desktop-database", {at->applications}, false});
  auto query = env.run_process({"xdg-mime", {"query", "default", std::string(kScheme)}, true});
  if (query && query->exit_code == 0) {
    const std::string handler = trimmed(to_valid_utf8(query->out));
    if (handler != kCcswitchDesktopId) {
      return make_error("已安装 CC-switch，但系统仍把 ccswitch:// 链接交给 " +
                        (handler.empty() ? std::string("其他程序") : handler) +
                        "，导入请求到不了 CC-switch");
    }
  }

  // setsid -f starts it in a session of its own and returns at once: CC Switch keeps
  // running after this step, and after the installer.
  (void)env.run_process({"setsid", {"-f", at->appimage}, false});
  report(channel, kTask, TaskStatus::running, 98,
         "CC-switch 已安装到 " + at->appimage + "，并已设为 ccswitch:// 链接的打开方式");
  return {};
}

}  // namespace tessary::installer
