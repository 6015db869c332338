/*
 * Tests RefreshEnvironmentFromRegistry, which rebuilds this process's PATH and VULKAN_SDK from the
 * machine and user environment keys. The fixture saves the four registry values it touches in
 * SetUp and puts them back, or deletes them, in TearDown, so each test may write freely. PATH
 * becomes the machine Path, then the user Path, then the current entries not already there;
 * VULKAN_SDK comes from the user key, else the machine key, else stays as inherited. When neither
 * key has a Path, nothing changes.
 */
#include "environment.h"

#include <gtest/gtest.h>

#include "test_support.h"

using namespace testing_support;

// The registry tests write only under keys of this test's own prefix and restore them.
class RegistryEnvironmentTest : public ::testing::Test {
 protected:
  static constexpr const wchar_t* kMachine = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

  void SetUp() override {
    saved_machine_path_ = Save(HKEY_LOCAL_MACHINE, kMachine, L"Path");
    saved_user_path_ = Save(HKEY_CURRENT_USER, L"Environment", L"Path");
    saved_machine_vulkan_ = Save(HKEY_LOCAL_MACHINE, kMachine, L"VULKAN_SDK");
    saved_user_vulkan_ = Save(HKEY_CURRENT_USER, L"Environment", L"VULKAN_SDK");
  }
  void TearDown() override {
    Restore(HKEY_LOCAL_MACHINE, kMachine, L"Path", saved_machine_path_);
    Restore(HKEY_CURRENT_USER, L"Environment", L"Path", saved_user_path_);
    Restore(HKEY_LOCAL_MACHINE, kMachine, L"VULKAN_SDK", saved_machine_vulkan_);
    Restore(HKEY_CURRENT_USER, L"Environment", L"VULKAN_SDK", saved_user_vulkan_);
  }

  struct Saved {
    bool present = false;
    DWORD type = 0;
    std::wstring data;
  };
  static Saved Save(HKEY root, const wchar_t* key, const wchar_t* name) {
    Saved saved;
    // The first call asks only for the size in bytes; a missing value leaves present false, so
    // Restore deletes whatever the test wrote.
    DWORD size = 0;
    // RRF_NOEXPAND keeps %...% references as written, so an expandable value is restored with its
    // references, not their current values.
    if (RegGetValueW(root, key, name, RRF_RT_ANY | RRF_NOEXPAND, &saved.type, nullptr, &size) != ERROR_SUCCESS)
      return saved;
    // Sizes are in bytes and a wchar_t is two, so size / 2 characters plus one spare hold the
    // value.
    saved.data.resize(size / 2 + 1);
    size = static_cast<DWORD>(saved.data.size() * 2);
    saved.present = RegGetValueW(root, key, name, RRF_RT_ANY | RRF_NOEXPAND, &saved.type, saved.data.data(),
                                 &size) == ERROR_SUCCESS;
    // The second call reports the bytes it wrote, so data is cut to that; the count includes the
    // terminating NUL, which Restore then writes back.
    saved.data.resize(size / 2);
    return saved;
  }
  static void Restore(HKEY root, const wchar_t* key, const wchar_t* name, const Saved& saved) {
    if (saved.present) {
      RegSetKeyValueW(root, key, name, saved.type, saved.data.data(), static_cast<DWORD>(saved.data.size() * 2));
    } else {
      Delete(root, key, name);
    }
  }
  static void Set(HKEY root, const wchar_t* key, const wchar_t* name, const std::wstring& value,
                  DWORD type = REG_SZ) {
    // The terminator is written too, hence size + 1 characters of two bytes each; a failed ASSERT
    // returns from this helper only.
    ASSERT_EQ(RegSetKeyValueW(root, key, name, type, value.c_str(), static_cast<DWORD>((value.size() + 1) * 2)),
              ERROR_SUCCESS);
  }
  static void Delete(HKEY root, const wchar_t* key, const wchar_t* name) {
    HKEY handle;
    // A key that can't be opened has no value to delete.
    if (RegOpenKeyExW(root, key, 0, KEY_SET_VALUE, &handle) == ERROR_SUCCESS) {
      RegDeleteValueW(handle, name);
      RegCloseKey(handle);
    }
  }

 private:
  Saved saved_machine_path_, saved_user_path_, saved_machine_vulkan_, saved_user_vulkan_;
};

TEST_F(RegistryEnvironmentTest, PathIsMachineThenUserThenWhatTheCurrentOneAdds) {
  Set(HKEY_LOCAL_MACHINE, kMachine, L"Path", L"C:\\A;C:\\B");
  Set(HKEY_CURRENT_USER, L"Environment", L"Path", L"C:\\B;C:\\U");
  ScopedEnv path("PATH", "c:\\a;C:\\X;C:\\X;C:\\U\\");
  RefreshEnvironmentFromRegistry();
  EXPECT_EQ(GetEnvW(L"PATH"), L"C:\\A;C:\\B;C:\\B;C:\\U;C:\\X;C:\\U\\");
  RefreshEnvironmentFromRegistry();  // a second call changes nothing
  EXPECT_EQ(GetEnvW(L"PATH"), L"C:\\A;C:\\B;C:\\B;C:\\U;C:\\X;C:\\U\\");
}

TEST_F(RegistryEnvironmentTest, NoRegistryPathChangesNothing) {
  Delete(HKEY_LOCAL_MACHINE, kMachine, L"Path");
  Delete(HKEY_CURRENT_USER, L"Environment", L"Path");
  Set(HKEY_CURRENT_USER, L"Environment", L"VULKAN_SDK", L"C:\\VulkanUser");
  ScopedEnv path("PATH", "C:\\only");
  ScopedEnv vulkan("VULKAN_SDK", "C:\\inherited");
  RefreshEnvironmentFromRegistry();
  // Without any registry Path nothing changes, not even VULKAN_SDK, though the user key holds one.
  EXPECT_EQ(GetEnvW(L"PATH"), L"C:\\only");
  EXPECT_EQ(GetEnvW(L"VULKAN_SDK"), L"C:\\inherited");
}

TEST_F(RegistryEnvironmentTest, ExpandStringPathIsExpanded) {
  Set(HKEY_LOCAL_MACHINE, kMachine, L"Path", L"%SystemRoot%\\system32", REG_EXPAND_SZ);
  Delete(HKEY_CURRENT_USER, L"Environment", L"Path");
  ScopedEnv path("PATH", "");
  RefreshEnvironmentFromRegistry();
  // The REG_EXPAND_SZ value's %SystemRoot% is replaced by that variable's value.
  EXPECT_EQ(GetEnvW(L"PATH"), GetEnvW(L"SystemRoot") + L"\\system32");
}

TEST_F(RegistryEnvironmentTest, VulkanSdkUserWinsMachineNextInheritedLast) {
  Set(HKEY_LOCAL_MACHINE, kMachine, L"Path", L"C:\\A");
  Set(HKEY_LOCAL_MACHINE, kMachine, L"VULKAN_SDK", L"C:\\VulkanMachine");
  Set(HKEY_CURRENT_USER, L"Environment", L"VULKAN_SDK", L"C:\\VulkanUser");
  ScopedEnv vulkan("VULKAN_SDK", "C:\\inherited");
  RefreshEnvironmentFromRegistry();
  EXPECT_EQ(GetEnvW(L"VULKAN_SDK"), L"C:\\VulkanUser");

  Delete(HKEY_CURRENT_USER, L"Environment", L"VULKAN_SDK");
  RefreshEnvironmentFromRegistry();
  EXPECT_EQ(GetEnvW(L"VULKAN_SDK"), L"C:\\VulkanMachine");

  Delete(HKEY_LOCAL_MACHINE, kMachine, L"VULKAN_SDK");
  // The previous refresh set the machine value in the process, so the inherited one is put back by
  // hand before the last fallback is checked.
  SetEnvironmentVariableW(L"VULKAN_SDK", L"C:\\inherited");
  RefreshEnvironmentFromRegistry();
  EXPECT_EQ(GetEnvW(L"VULKAN_SDK"), L"C:\\inherited");
}
