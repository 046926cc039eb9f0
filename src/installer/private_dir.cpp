/*
 * Turns the platform's private-folder check into a result: platform failures pass through, a
 * refused folder gets a message naming it, and acceptance returns the path.
 */
#include "installer/private_dir.h"

#include "platform/fs.h"

namespace tessary::installer {

Result<std::string> private_work_dir(const std::string& path) {
  auto made = platform::fs::make_private_directory(path);
  if (!made) return made.error();
  if (!*made) {
    return make_error("临时文件夹 " + path +
                      " 不安全（它是链接、属于其他用户或可被其他用户写入），已停止安装。请删除该文件夹后重试");
  }
  return path;
}

}  // namespace tessary::installer
