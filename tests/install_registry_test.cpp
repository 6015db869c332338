/*
 * Tests the uninstall entry that RegisterUninstallEntry writes under the current user's Uninstall
 * key: each string and number value, the install date, the size estimate in KiB, and what happens
 * when registering again. The values are read back directly with RegGetValueW into a small Value
 * record. ReadInstallLocation is checked against a missing entry, a value of the wrong type, a
 * value too long for its buffer, and an entry deleted together with a subkey. A fixture deletes
 * the entry before and after each test, so no test sees another's values.
 */
#include "install.h"

#include <windows.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "environment.h"
#include "settings.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

// The tests read and change this key directly, so it must name the same entry the install code
// writes.
const wchar_t kKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tolvarin";

// type stays REG_NONE when the read fails, so a missing value shows up as a wrong type in the
// checks.
struct Value {
  DWORD type = REG_NONE;
  std::wstring text;
  DWORD number = 0;
};

Value Read(const wchar_t* name) {
  Value value;
  // A value larger than this 16384-byte buffer makes RegGetValueW fail, and Read then returns the
  // default Value.
  BYTE data[16384] = {};
  DWORD size = sizeof data;
  if (RegGetValueW(HKEY_CURRENT_USER, kKey, name, RRF_RT_ANY, &value.type, data, &size) != ERROR_SUCCESS) return value;
  // Only REG_SZ and REG_DWORD are decoded; other types keep an empty text and number 0.
  if (value.type == REG_SZ) value.text = reinterpret_cast<const wchar_t*>(data);
  if (value.type == REG_DWORD) value.number = *reinterpret_cast<const DWORD*>(data);
  return value;
}

// An ASSERT inside a void helper returns only from the helper, so the calling test goes on after a
// failed set, with the failure still recorded.
void SetValue(const wchar_t* name, DWORD type, const void* data, DWORD size) {
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kKey, name, type, data, size), ERROR_SUCCESS);
}

// Eight zero-padded digits, year then month then day, in the form the InstallDate check expects.
std::wstring Today() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  wchar_t date[16];
  std::swprintf(date, 16, L"%04u%02u%02u", unsigned(now.wYear), unsigned(now.wMonth), unsigned(now.wDay));
  return date;
}

// The launcher sits in the install folder and the game under program\Quorrin.exe, matching the
// paths the expected values are built from.
InstallRegistration RegistrationIn(const fs::path& folder, const std::string& version) {
  return InstallRegistration{folder, folder / L"Tolvarin.exe", folder / L"program" / L"Quorrin.exe", version};
}

}  // namespace

// Every test starts and ends without the entry; it lives in this test run's own prefix.
class UninstallEntryTest : public ::testing::Test {
 protected:
  // Deleting in SetUp too means an entry left behind by an aborted run cannot leak into a test.
  void SetUp() override { DeleteUninstallEntry(); }
  void TearDown() override { DeleteUninstallEntry(); }
  TempDir dir_;
};

TEST_F(UninstallEntryTest, WritesEveryValueOfTheEntry) {
  const fs::path folder = dir_ / L"Jogos \u00C1gua" / L"Quorrin";
  fs::create_directories(folder / L"program");
  WriteFileBytes(folder / L"program" / L"Quorrin.exe", std::string(3000, 'q'));
  WriteFileBytes(folder / L"Tolvarin.exe", std::string(2200, 't'));
  // The version is passed as UTF-8 bytes and expected back as the wide character á, which checks
  // the conversion.
  const InstallRegistration registration = RegistrationIn(folder, "1.2.0-\xC3\xA1");

  // On success the message must stay as it was.
  std::string message = "untouched";
  // The date is taken before and after registering, so a change of day during the call still
  // matches one of the two.
  const std::wstring before = Today();
  ASSERT_TRUE(RegisterUninstallEntry(registration, message));
  const std::wstring after = Today();
  EXPECT_EQ(message, "untouched");

  const std::wstring page = Utf8ToWide(settings::ProjectPageUrl());
  const std::wstring launcher = (folder / L"Tolvarin.exe").native();
  const struct {
    const wchar_t* name;
    std::wstring text;
  } strings[] = {
      {L"DisplayName", L"Tolvarin (Quorrin)"},
      {L"DisplayVersion", L"1.2.0-\u00E1"},
      {L"Publisher", L"Tolvarin project"},
      {L"Comments", L"Unofficial PC port of Quorrin, built from your own disc"},
      {L"URLInfoAbout", page},
      {L"HelpLink", page + L"/issues"},
      {L"InstallLocation", folder.native()},
      {L"DisplayIcon", (folder / L"program" / L"Quorrin.exe").native() + L",0"},
      {L"UninstallString", L"\"" + launcher + L"\" --uninstall"},
      {L"QuietUninstallString", L"\"" + launcher + L"\" --uninstall --quiet"},
  };
  for (const auto& expected : strings) {
    SCOPED_TRACE(WideToUtf8(expected.name));
    const Value value = Read(expected.name);
    EXPECT_EQ(value.type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(value.text, expected.text);
  }
  const struct {
    const wchar_t* name;
    DWORD number;
  } numbers[] = {{L"NoModify", 1}, {L"NoRepair", 1}, {L"EstimatedSize", (3000 + 2200) / 1024}};
  for (const auto& expected : numbers) {
    SCOPED_TRACE(WideToUtf8(expected.name));
    const Value value = Read(expected.name);
    EXPECT_EQ(value.type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(value.number, expected.number);
  }
  const Value date = Read(L"InstallDate");
  EXPECT_EQ(date.type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(date.text.size(), 8u);
  EXPECT_TRUE(date.text == before || date.text == after) << WideToUtf8(date.text);

  // The location written by registering must read back as the same path.
  EXPECT_EQ(ReadInstallLocation(), folder);
}

TEST_F(UninstallEntryTest, RegisteringAgainReplacesItsValuesAndKeepsOthers) {
  const fs::path folder = dir_ / L"Quorrin";
  fs::create_directories(folder);
  std::string message;
  ASSERT_TRUE(RegisterUninstallEntry(RegistrationIn(folder, "1.0"), message));
  const wchar_t extra[] = L"kept";
  // A value the launcher doesn't own, which registering again must keep; sizeof includes the
  // terminating zero.
  SetValue(L"Extra", REG_SZ, extra, sizeof extra);
  const DWORD stale = 7;
  SetValue(L"NoModify", REG_DWORD, &stale, sizeof stale);

  // An empty version must still be written as an empty REG_SZ, the altered NoModify must go back
  // to 1, and the empty folder gives an EstimatedSize of 0.
  ASSERT_TRUE(RegisterUninstallEntry(RegistrationIn(folder, ""), message));
  EXPECT_EQ(Read(L"DisplayVersion").type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(Read(L"DisplayVersion").text, L"");
  EXPECT_EQ(Read(L"NoModify").number, 1u);
  EXPECT_EQ(Read(L"EstimatedSize").number, 0u);
  EXPECT_EQ(Read(L"Extra").text, L"kept");
}

TEST_F(UninstallEntryTest, EstimatedSizeIsInKibibytes) {
  const fs::path folder = dir_ / L"Quorrin";
  fs::create_directories(folder);
  // A share mode of 0 gives this handle sole access while the file's length is set.
  HANDLE file = CreateFileW((folder / L"big.bin").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  LARGE_INTEGER end;
  end.QuadPart = 12000000000LL;  // sparse on the host: no room taken
  SetFilePointerEx(file, end, nullptr, FILE_BEGIN);
  SetEndOfFile(file);
  CloseHandle(file);
  std::string message;
  ASSERT_TRUE(RegisterUninstallEntry(RegistrationIn(folder, "1.0"), message));
  // 12000000000 / 1024 = 11718750 exactly; the file is larger than 4 GiB, so a size summed in 32
  // bits could not produce this number.
  EXPECT_EQ(Read(L"EstimatedSize").number, 11718750u);
}

TEST_F(UninstallEntryTest, ReadInstallLocationIsEmptyWithoutAStringValue) {
  EXPECT_TRUE(ReadInstallLocation().empty());

  const fs::path folder = dir_ / L"Quorrin";
  std::string message;
  ASSERT_TRUE(RegisterUninstallEntry(RegistrationIn(folder, "1.0"), message));
  EXPECT_EQ(ReadInstallLocation(), folder);

  const DWORD number = 5;
  SetValue(L"InstallLocation", REG_DWORD, &number, sizeof number);
  // A DWORD where a string belongs counts as no location.
  EXPECT_TRUE(ReadInstallLocation().empty());
  // Longer than the 8192 bytes read.
  const std::wstring too_long = L"C:\\" + std::wstring(4200, L'x');
  // 4203 characters plus the terminating zero make 8408 bytes, more than the 8192 read, so the
  // value counts as no location.
  SetValue(L"InstallLocation", REG_SZ, too_long.c_str(), static_cast<DWORD>((too_long.size() + 1) * 2));
  EXPECT_TRUE(ReadInstallLocation().empty());

  ASSERT_TRUE(RegisterUninstallEntry(RegistrationIn(folder, "1.0"), message));
  const std::wstring sub_key = std::wstring(kKey) + L"\\Sub";
  // A subkey under the entry, so the checks below confirm that deleting the entry also removes a
  // key that has children.
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, sub_key.c_str(), L"x", REG_SZ, L"", 2), ERROR_SUCCESS);
  DeleteUninstallEntry();
  EXPECT_TRUE(ReadInstallLocation().empty());
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  // Deleting a missing entry is no error.
  DeleteUninstallEntry();
}
