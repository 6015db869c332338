// The launcher's own icon: the executable carries one icon group with the 16, 32, 48 and 256
// pixel images, which Explorer, the taskbar, the window (SDL's window class takes the first
// icon group) and the launcher's Start-menu shortcut show.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <vector>

#include "launcher_runs.h"

namespace {

BOOL CALLBACK FirstGroup(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR found) {
  *reinterpret_cast<LPWSTR*>(found) = name;
  return FALSE;
}

#pragma pack(push, 2)
struct GroupEntry {
  BYTE width, height, colours, reserved;
  WORD planes, bits;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

TEST(LauncherIcon, TheExecutableCarriesItsIconInFourSizes) {
  HMODULE exe = LoadLibraryExW(testing_support::LauncherExe().c_str(), nullptr,
                               LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(exe, nullptr);
  LPWSTR group = nullptr;
  EnumResourceNamesW(exe, RT_GROUP_ICON, FirstGroup, reinterpret_cast<LONG_PTR>(&group));
  ASSERT_NE(group, nullptr) << "no icon group";
  HRSRC found = FindResourceW(exe, group, RT_GROUP_ICON);
  ASSERT_NE(found, nullptr);
  const auto* data = static_cast<const BYTE*>(LockResource(LoadResource(exe, found)));
  ASSERT_NE(data, nullptr);
  const WORD count = *reinterpret_cast<const WORD*>(data + 4);
  std::vector<int> sizes;
  for (WORD i = 0; i < count; ++i) {
    const auto* entry = reinterpret_cast<const GroupEntry*>(data + 6 + i * sizeof(GroupEntry));
    sizes.push_back(entry->width == 0 ? 256 : entry->width);
    EXPECT_EQ(entry->width, entry->height);
    EXPECT_EQ(entry->bits, 32);
    // Each image is there and loads as an icon.
    HRSRC image = FindResourceW(exe, MAKEINTRESOURCEW(entry->id), RT_ICON);
    ASSERT_NE(image, nullptr);
    HICON icon = CreateIconFromResourceEx(static_cast<PBYTE>(LockResource(LoadResource(exe, image))),
                                          SizeofResource(exe, image), TRUE, 0x00030000, 0, 0, 0);
    EXPECT_NE(icon, nullptr) << "the " << sizes.back() << " pixel image";
    if (icon) DestroyIcon(icon);
  }
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<int>{16, 32, 48, 256}));
  FreeLibrary(exe);
}

}  // namespace
