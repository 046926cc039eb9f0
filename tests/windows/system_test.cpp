// The Windows folders and the system probe, run for real (under Wine on the build machine).
#include <gtest/gtest.h>

#include <windows.h>

#include "base/records.h"
#include "platform/paths.h"
#include "support.h"
#include "system/system_info.h"

namespace tessary {
namespace {

// A missing path returns INVALID_FILE_ATTRIBUTES, so only an existing directory gives true.
bool is_directory(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

TEST(FoldersWin, LocalAppDataIsTheKnownFolderEvenWhenTheVariableLies) {
  const auto known = platform::local_app_data_dir();
  ASSERT_TRUE(known.has_value());
  EXPECT_TRUE(is_directory(wintest::wide(*known)));
  {
    // The result must not change while LOCALAPPDATA points elsewhere, so the folder cannot come
    // from that variable.
    wintest::ScopedEnv lie("LOCALAPPDATA", "C:\\elsewhere");
    const auto again = platform::local_app_data_dir();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(wintest::wide(*again), wintest::wide(*known));
  }
}

TEST(FoldersWin, TemporaryAndHomeFoldersExist) {
  EXPECT_TRUE(is_directory(wintest::wide(platform::system_temp_dir())));
  const auto home = platform::home_dir();
  ASSERT_TRUE(home.has_value());
  EXPECT_TRUE(is_directory(wintest::wide(*home)));
  // With USERPROFILE removed, home_dir must report nothing, so the home folder depends on that
  // variable.
  wintest::ScopedEnv unset("USERPROFILE", "", true);
  EXPECT_FALSE(platform::home_dir().has_value());
}

TEST(SystemInfoWin, ReportsWindowsTheBuildArchitectureAndTheLargestFreeSpace) {
  const auto info = system::get_system_info();
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->os, "windows");
  EXPECT_EQ(info->arch, "x86_64");
  // At least the system drive is a fixed drive with free space.
  EXPECT_GT(info->disk_free_gb, 0.0);
  ULARGE_INTEGER free_bytes{};
  ASSERT_TRUE(GetDiskFreeSpaceExW(L"C:\\", &free_bytes, nullptr, nullptr));
  // Converts the gigabytes back to bytes. The largest free space must be at least what C: has,
  // with 1% slack because free space can change between the two probes.
  EXPECT_GE(info->disk_free_gb * 1024.0 * 1024.0 * 1024.0, static_cast<double>(free_bytes.QuadPart) * 0.99);
  // rfind at position 0 only matches at the start, so this checks that the JSON begins with these
  // fields in this order.
  EXPECT_EQ(to_json(*info).rfind("{\"os\":\"windows\",\"arch\":\"x86_64\",\"diskFreeGb\":", 0), 0u);
}

}  // namespace
}  // namespace tessary
