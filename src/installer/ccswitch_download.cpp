/*
 * Finds and fetches the CC Switch package for this OS and hands it to the installer.
 * resolve_ccswitch_asset asks the releases API directly and then through each proxy prefix. It
 * takes the first answer whose chosen asset lies under the repository's own release-download path.
 * When that fails, download_and_install_ccswitch falls back to the built-in version's address and
 * digest. The package is then tried through each proxy prefix and finally directly; download_file
 * writes it to one temp path, enforcing the size limit and the SHA-256 check and reporting
 * progress from 0 to 90, and only a fully verified file is left there for the OS-specific install
 * step.
 */
#include "installer/ccswitch_download.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

#include "base/text.h"
#include "installer/ccswitch_install.h"
#include "installer/ccswitch_xdg.h"
#include "installer/report.h"
#include "platform/fs.h"
#include "platform/sha256.h"

namespace tessary::installer {
namespace {

constexpr std::string_view kTask = "ccswitch";
constexpr const char* kImageName = "cc-switch.dmg";
constexpr const char* kAppImageName = "cc-switch.AppImage";
// A release document is a few hundred KiB at most; it is held in memory whole, so a source
// that sends more (or never stops) fails instead of filling the memory.
constexpr std::size_t kMaxReleaseDocument = 8 * 1024 * 1024;

// Turns an errno value into the system's message text.
std::string system_error_text(int err) { return std::generic_category().message(err); }

// "sha256:<64 hex digits>" → the digits in lower case; anything else → nothing.
std::optional<std::string> sha256_of_digest(const nlohmann::json& digest) {
  if (!digest.is_string()) return std::nullopt;
  const std::string& text = digest.get_ref<const std::string&>();
  constexpr std::string_view prefix = "sha256:";
  // The text must be exactly 71 characters: the prefix plus 64 digits. "sha256:AB…" yields "ab…".
  // A missing prefix or any non-hex character yields nothing, and the asset then goes without a
  // digest.
  if (text.size() != prefix.size() + 64 || text.compare(0, prefix.size(), prefix) != 0) {
    return std::nullopt;
  }
  std::string hex;
  for (char c : std::string_view(text).substr(prefix.size())) {
    if (c >= '0' && c <= '9') hex += c;
    else if (c >= 'a' && c <= 'f') hex += c;
    else if (c >= 'A' && c <= 'F') hex += static_cast<char>(c - 'A' + 'a');
    else return std::nullopt;
  }
  return hex;
}

// Lets FilePtr close a still-open file on every early return from download_file.
struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Writes the whole chunk, going on after interrupted writes; a write that takes no
// bytes ends with the system's error text.
Status write_all(std::FILE* file, std::string_view data) {
  while (!data.empty()) {
    // errno is cleared so that a stale value from an earlier call is not taken for this write's
    // error.
    errno = 0;
    const std::size_t n = std::fwrite(data.data(), 1, data.size(), file);
    data.remove_prefix(n);
    if (data.empty()) break;
    const int err = errno;
    // After EINTR the stream's error flag is cleared and the remaining bytes are written again.
    if (err == EINTR) {
      std::clearerr(file);
      continue;
    }
    // A short write with no errno set also ends here instead of looping again.
    return make_error(err != 0 ? system_error_text(err) : std::string("write accepted no bytes"));
  }
  return {};
}

// Removes the file at `path` when it goes out of scope, unless kept.
class RemoveUnlessKept {
 public:
  // Keeps a reference to the path, so the string must outlive this guard; download_file's dest
  // parameter does.
  explicit RemoveUnlessKept(const std::string& path) : path_(path) {}
  ~RemoveUnlessKept() {
    // remove_tree's outcome is ignored, so a failed cleanup does not change the download's result.
    if (!kept_) (void)platform::fs::remove_tree(path_);
  }
  RemoveUnlessKept(const RemoveUnlessKept&) = delete;
  RemoveUnlessKept& operator=(const RemoveUnlessKept&) = delete;
  void keep() { kept_ = true; }

 private:
  const std::string& path_;
  bool kept_ = false;
};

// The characters allowed in the tag and file-name parts of a release address. '/', '%', '?' and
// '#' are absent, so neither part can carry a further path, an escape or a query.
bool is_address_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '~' || c == '+' || c == '-';
}

std::string megabytes_text(std::uint64_t bytes) {
  char buf[64];
  // Divides by 1048576, the bytes in a MiB; 5242880 bytes print as "5.0".
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(bytes) / 1048576.0);
  return buf;
}

}  // namespace

std::uint8_t download_percent(std::uint64_t written, std::uint64_t total) {
  // An unknown total gives 0 rather than a division by zero.
  if (total == 0) return 0;
  // The download fills 0 to 90 of the task's progress; 50 bytes written of 100 gives 45.
  double p = (static_cast<double>(written) / static_cast<double>(total)) * 90.0;
  if (!(p >= 0.0)) p = 0.0;  // NaN as well
  // The value is clamped before the cast, so a ratio above one cannot overflow the conversion. For
  // example, 300 bytes of an announced 100 gives 270, which is clamped to 255 and then capped to
  // 90.
  if (p > 255.0) p = 255.0;
  const auto truncated = static_cast<unsigned>(p);
  return static_cast<std::uint8_t>(truncated < 90 ? truncated : 90);
}

std::string asset_suffix_for(TargetOs os, std::string_view arch) {
  // Arch "x86_64" gives "-Linux-x86_64.AppImage"; every other OS gets the disk image suffix.
  if (os == TargetOs::linux) return "-Linux-" + std::string(arch) + ".AppImage";
  return ".dmg";
}

std::string asset_name_for(TargetOs os, std::string_view arch, std::string_view tag) {
  // On Linux the same suffix follows "CC-Switch-" and the tag; on macOS "-macOS.dmg" follows the
  // tag.
  if (os == TargetOs::linux) return "CC-Switch-" + std::string(tag) + asset_suffix_for(os, arch);
  return "CC-Switch-" + std::string(tag) + "-macOS.dmg";
}

std::optional<ReleaseAsset> pick_asset(const nlohmann::json& assets, std::string_view suffix) {
  if (!assets.is_array()) return std::nullopt;
  // The first entry whose name ends with the suffix wins. Entries that are not objects, or that
  // lack a string name or download address, are skipped.
  for (const auto& element : assets) {
    if (!element.is_object()) continue;
    const auto name = element.find("name");
    const auto url = element.find("browser_download_url");
    if (name == element.end() || url == element.end()) continue;
    if (!name->is_string() || !url->is_string()) continue;
    const std::string& n = name->get_ref<const std::string&>();
    if (n.size() < suffix.size() || n.compare(n.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    ReleaseAsset asset{n, url->get<std::string>(), std::nullopt};
    // A missing or malformed digest leaves sha256 empty rather than failing the pick.
    if (const auto digest = element.find("digest"); digest != element.end()) {
      asset.sha256 = sha256_of_digest(*digest);
    }
    return asset;
  }
  return std::nullopt;
}

bool is_release_download_address(const Env& env, std::string_view url) {
  const std::string prefix = env.github_web_base + "/" + env.ccswitch_repo + "/releases/download/";
  // The address must start with the repository's release-download path and continue past it.
  if (url.size() <= prefix.size() || url.compare(0, prefix.size(), prefix) != 0) return false;
  std::string_view rest = url.substr(prefix.size());
  // What follows must be exactly a tag and a file name. '/' is not an allowed character, so
  // "tag/dir/file" fails, and so do empty parts, "." and "..".
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return false;
  for (std::string_view part : {rest.substr(0, slash), rest.substr(slash + 1)}) {
    if (part.empty() || part == "." || part == "..") return false;
    for (char c : part) {
      if (!is_address_char(c)) return false;
    }
  }
  return true;
}

// Address of the fallback version's asset on the repository's release path; the address carries no
// digest of its own.
std::string get_ccswitch_fallback_url(const Env& env) {
  const std::string file = asset_name_for(env.os, env.arch_name, env.fallback_version);
  return env.github_web_base + "/" + env.ccswitch_repo + "/releases/download/" +
         env.fallback_version + "/" + file;
}

std::vector<std::string> build_download_candidates(const Env& env, const std::string& source) {
  std::vector<std::string> out;
  // Each proxy prefix is put in front of the full source address, with the proxies first and the
  // direct address last; two prefixes give three candidates.
  out.reserve(env.proxy_prefixes.size() + 1);
  for (const auto& prefix : env.proxy_prefixes) out.push_back(prefix + source);
  out.push_back(source);
  return out;
}

std::string host_of(std::string_view address) {
  // Used only for messages. Text with no scheme is returned whole. For a proxy-prefixed address,
  // the text after the first "://" is cut at the next "://" and then at the first '/', so the
  // proxy's host is the one named.
  const std::size_t scheme_end = address.find("://");
  if (scheme_end == std::string_view::npos) return std::string(address);
  std::string_view rest = address.substr(scheme_end + 3);
  if (const std::size_t next = rest.find("://"); next != std::string_view::npos) {
    rest = rest.substr(0, next);
  }
  return std::string(rest.substr(0, rest.find('/')));
}

Result<ReleaseAsset> resolve_ccswitch_asset(const Env& env, const platform::HttpClient& client) {
  const std::string api = env.github_api_base + "/repos/" + env.ccswitch_repo + "/releases/latest";
  // Lookups go direct first and through the proxies after, the reverse of the download order.
  std::vector<std::string> lookups{api};
  for (const auto& prefix : env.proxy_prefixes) lookups.push_back(prefix + api);

  std::optional<nlohmann::json> release;
  std::optional<ReleaseAsset> picked;
  std::string last_error;
  for (const auto& address : lookups) {
    platform::HttpRequest request;
    request.url = address;
    request.headers = {{"User-Agent", "cc-switch-installer"},
                       {"Accept", "application/vnd.github+json"}};
    request.timeout = env.github_api_timeout;
    request.https_only = !env.allow_plain_http;

    bool head_seen = false;
    long status = 0;
    std::string body;
    auto head = client.get(
        request,
        [&](const platform::HttpHead& h) {
          head_seen = true;
          status = h.status;
          // Returning false for an error status stops the body; the status is still checked after
          // get returns.
          return h.status < 400;
        },
        [&](std::string_view chunk) -> Status {
          // The check is written as a subtraction from the limit so the sum cannot overflow;
          // body.size() never exceeds the limit.
          if (chunk.size() > kMaxReleaseDocument - body.size()) return make_error("响应过大（超过 8 MiB）");
          body.append(chunk);
          return {};
        });
    if (!head.ok()) {
      // After the head, a failure is one of reading the body.
      last_error = head_seen ? "解析响应失败: " + head.error().message : head.error().message;
      continue;
    }
    // An error status counts as one source's failure, and the next lookup is tried.
    if (status >= 400) {
      last_error = platform::HttpClient::status_error_text(status, address);
      continue;
    }
    try {
      release = nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception& e) {
      last_error = std::string("解析响应失败: ") + e.what();
      continue;
    }
    const auto assets = release->is_object() ? release->find("assets") : release->end();
    // A release without an assets array is not retried at another source: the loop stops, and the
    // check after it reports the missing field.
    if (!release->is_object() || assets == release->end() || !assets->is_array()) break;
    picked = pick_asset(*assets, asset_suffix_for(env.os, env.arch_name));
    // A source (a mirror above all) names the file that gets installed: only an asset of
    // this repository's own releases is taken from any of them.
    if (picked && !is_release_download_address(env, picked->url)) {
      last_error = "发布信息中的下载地址不是 " + env.ccswitch_repo + " 的官方发布地址（" +
                   host_of(picked->url) + "）";
      // Both are cleared so that a rejected answer cannot be used once the loop ends.
      release.reset();
      picked.reset();
      continue;
    }
    break;
  }
  // release stays set only when a source's answer was kept, so last_error names the failure of the
  // last source tried.
  if (!release) return make_error("访问 GitHub API 失败: " + last_error);

  const auto assets = release->is_object() ? release->find("assets") : release->end();
  if (!release->is_object() || assets == release->end() || !assets->is_array()) {
    return make_error("最新发布缺少 assets 字段");
  }
  // picked is empty here when the release has no asset with the suffix; such a release is not
  // retried at other sources either.
  if (!picked) {
    return make_error("未找到适配 " + env.os_name + "/" + env.arch_name + " 的 CC-switch 安装包");
  }
  return *std::move(picked);
}

Status download_file(const platform::HttpClient& client, const std::string& url,
                     const std::string& dest, std::string_view task_id, Channel& channel,
                     const std::optional<std::string>& expected_sha256,
                     const DownloadRules& rules) {
  if (rules.https_only && !ascii_istarts_with(url, "https://")) {
    return make_error("已拒绝不安全的 http 下载地址（" + host_of(url) + "）");
  }
  FilePtr file;
  // Every return before keep() removes dest, so a failed or mismatching download leaves no file
  // behind.
  RemoveUnlessKept partial(dest);
  std::optional<Error> open_error;
  std::uint64_t total = 0;
  std::uint64_t written = 0;
  std::optional<platform::Sha256> digest;
  // The hash is computed only when a digest is expected.
  if (expected_sha256) {
    auto created = platform::Sha256::create();
    if (!created.ok()) return make_error("SHA-256 初始化失败");
    digest.emplace(std::move(created).value());
  }

  platform::HttpRequest request;
  request.url = url;
  request.https_only = rules.https_only;
  long status = 0;
  auto head = client.get(
      request,
      [&](const platform::HttpHead& h) {
        status = h.status;
        if (h.status >= 400) return false;  // nothing is written for an error answer
        total = h.content_length.value_or(0);
        // A too-large announced length fails before the file is created; when no length is
        // announced, the limit is enforced per chunk below.
        if (rules.max_bytes > 0 && total > rules.max_bytes) {
          open_error = make_error("文件过大（" + megabytes_text(total) + " MB，超过上限 " +
                                  megabytes_text(rules.max_bytes) + " MB）");
          return false;
        }
        errno = 0;
        // A file left at `dest` (by this run's earlier source) goes first; then only a
        // new file is written, never one a link there leads to.
        (void)platform::fs::remove_tree(dest);
        file.reset(platform::fs::create_new_file(dest, 0600));
        if (!file) {
          // When errno is still zero after a failed create, EIO's text is used.
          open_error = make_error(system_error_text(errno != 0 ? errno : EIO));
          return false;
        }
        // Every chunk goes to the system before the next one is read.
        std::setvbuf(file.get(), nullptr, _IONBF, 0);
        return true;
      },
      [&](std::string_view chunk) -> Status {
        // The check uses the remainder of the limit so that written plus chunk cannot overflow;
        // written never exceeds the limit.
        if (rules.max_bytes > 0 && chunk.size() > rules.max_bytes - written) {
          return make_error("下载超过大小上限（" + megabytes_text(rules.max_bytes) + " MB），已停止");
        }
        if (auto st = write_all(file.get(), chunk); !st.ok()) return st;
        if (digest && !digest->update(chunk).ok()) {
          return make_error("SHA-256 计算失败");
        }
        written += chunk.size();
        // When the total is unknown, no percentage is reported during the download.
        if (total > 0) report(channel, task_id, TaskStatus::running, download_percent(written, total), std::nullopt);
        return {};
      });
  // The order matters: a transport failure comes first, then a refusal recorded in the head
  // callback, then an error status.
  if (!head.ok()) return head.error();
  if (open_error) return *open_error;
  if (status >= 400) return make_error(platform::HttpClient::status_error_text(status, url));

  if (!file) return make_error(system_error_text(EIO));  // no head came
  // release() hands the file over so that FileCloser does not close it a second time; a failed
  // close is reported as an error.
  if (std::fclose(file.release()) != 0) return make_error(system_error_text(errno));

  if (digest) {
    const auto md = digest->finish();
    if (!md.ok()) return make_error("SHA-256 计算失败");
    const std::string actual = lower_hex(*md);
    // expected_sha256 is compared as given; digests taken from the release have already been
    // lower-cased by sha256_of_digest.
    if (actual != *expected_sha256) {
      return make_error("SHA-256 校验失败（期望 " + *expected_sha256 + "，实际 " + actual + "）");
    }
  }
  partial.keep();
  report(channel, task_id, TaskStatus::running, 90, "下载完成：" + megabytes_text(written) + " MB");
  return {};
}

Status download_and_install_ccswitch(const Env& env, const platform::HttpClient& client,
                                     const std::string& temp_dir, Channel& channel) {
  report(channel, kTask, TaskStatus::running, 0, "正在获取 CC-switch 最新版本...");
  std::string source;
  std::optional<std::string> sha256;
  // Any resolve failure, including a rejected mirror address, leads to the fallback version rather
  // than ending the run.
  if (auto asset = resolve_ccswitch_asset(env, client); asset.ok()) {
    report(channel, kTask, TaskStatus::running, 0, "最新版本资源：" + asset->name);
    source = asset->url;
    sha256 = asset->sha256;
  } else {
    report(channel, kTask, TaskStatus::running, 0,
           "获取最新版失败（" + asset.error().message + "），回退到内置版本 " + env.fallback_version);
    source = get_ccswitch_fallback_url(env);
    // An empty fallback_sha256 leaves sha256 empty, which stops the Linux form below.
    if (!env.fallback_sha256.empty()) sha256 = env.fallback_sha256;
  }
  // The size limit comes from env, and plain http is allowed only when env allows it.
  const DownloadRules rules{env.download_limit, !env.allow_plain_http};

  const bool linux_form = env.os == TargetOs::linux;
  // On Linux nothing else vouches for the AppImage: without the release's digest it is
  // not downloaded at all.
  if (linux_form && !sha256) {
    return make_error("无法校验 CC-switch 安装包：未取得发布页的 SHA-256 摘要，未做任何改动");
  }
  // Every source uses one fixed name in temp_dir; download_file removes whatever an earlier source
  // left there.
  const std::string dest = platform::fs::join(temp_dir, linux_form ? kAppImageName : kImageName);
  const auto candidates = build_download_candidates(env, source);
  const std::size_t n = candidates.size();
  std::string last_error;
  bool downloaded = false;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string host = host_of(candidates[i]);
    report(channel, kTask, TaskStatus::running, 0,
           "尝试下载源 " + std::to_string(i + 1) + "/" + std::to_string(n) + "：" + host);
    // Each candidate starts again from zero bytes, so its progress reports run from 0 to 90 again.
    auto st = download_file(client, candidates[i], dest, kTask, channel, sha256, rules);
    if (st.ok()) {
      downloaded = true;
      break;
    }
    // Only the last source's error is kept for the final message.
    last_error = st.error().message;
    report(channel, kTask, TaskStatus::running, 0, "源 " + host + " 失败，换下一个…");
  }
  if (!downloaded) {
    return make_error("CC-switch 下载失败（已尝试 " + std::to_string(n) + " 个源）。最后错误：" +
                      last_error);
  }
  // The Linux installer gets the digest again; sha256 is set here because the check above returns
  // when it is empty.
  if (linux_form) return install_ccswitch_linux(env, dest, *sha256, channel);
  return finalize_ccswitch_install(env, dest, channel);
}

}  // namespace tessary::installer
