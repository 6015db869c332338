// The release check: version order, release notes, the feed's lines, the installed version,
// and the background check with curl played by a stand-in.
#include "update.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "environment.h"
#include "settings.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

// Each case gives the text ParseVersion reads and the parts it should yield. A missing part reads
// 0, and parts past the third are dropped. A leading letter stops the parse at 0.0.0, as "v1.2.3"
// shows. A part that is not a number reads 0 and ends the numbers, so "7.x.9" gives 7.0.0. A
// number past the int32 range is clamped, so "99999999999.1" gives major INT32_MAX and minor 1.
TEST(Version, ParsesNumbersAndSuffix) {
  struct Case {
    const char* text;
    int32_t major, minor, patch;
    const char* suffix;
  };
  // In " 1. +2.-3-x" the space and plus before a number are passed over. The "-" after the second
  // dot then starts the suffix, so patch stays 0 and the suffix is "3-x". A "-" with nothing after
  // it leaves the suffix empty.
  const Case cases[] = {
      {"0.2.2-alpha.4", 0, 2, 2, "alpha.4"},
      {"1.2", 1, 2, 0, ""},
      {"1.2.3.4", 1, 2, 3, ""},
      {"v1.2.3", 0, 0, 0, ""},
      {"1.2.3-", 1, 2, 3, ""},
      {" 1. +2.-3-x", 1, 2, 0, "3-x"},
      {"", 0, 0, 0, ""},
      {"7.x.9", 7, 0, 0, ""},
      {"99999999999.1", INT32_MAX, 1, 0, ""},
  };
  for (const auto& c : cases) {
    // Names the input in any failure, since all cases share one loop.
    SCOPED_TRACE(c.text);
    const update::Version v = update::ParseVersion(c.text);
    EXPECT_EQ(v.major, c.major);
    EXPECT_EQ(v.minor, c.minor);
    EXPECT_EQ(v.patch, c.patch);
    EXPECT_EQ(v.suffix, c.suffix);
  }
}

// The expected order is numbers first, then a pre-release level, then the suffix's bytes. The
// level ranks rc above beta above alpha above everything else, which reads as level 0. So "dev"
// and "RC1" (the level test is case-sensitive) fall below alpha. A version without a suffix
// outranks any suffix on the same numbers.
TEST(Version, OrdersNumbersThenPreReleaseLevelThenSuffixBytes) {
  // Each pair: the first is strictly newer than the second.
  const std::pair<const char*, const char*> newer[] = {
      {"1.0.0", "1.0.0-rc.1"},
      {"1.0.0-rc.1", "1.0.0-beta.9"},
      {"1.0.0-beta.9", "1.0.0-alpha.5"},
      {"1.0.0-alpha.5", "1.0.0-dev"},
      {"0.3.0-alpha.1", "0.2.9"},
      {"0.2.2-alpha.4", "0.2.2-alpha.3"},
      {"0.2.2-alpha.1", "0.2.2-alpha"},
      {"0.2.2-alpha.9", "0.2.2-alpha.10"},  // byte order: "9" after "1"
      {"1.0.0-alpha", "1.0.0-RC1"},         // the level test has case: RC1 is level 0
      {"0.0.1", ""},
      {"2.0.0", "1.99.99"},
      {"1.0.0-\xC3\xA9", "1.0.0-z"},  // bytes compared unsigned
  };
  // Checking each pair both ways proves the order is strict: a newer pair must never also read
  // older.
  for (const auto& [a, b] : newer) {
    SCOPED_TRACE(std::string(a) + " vs " + b);
    EXPECT_TRUE(update::IsNewer(a, b));
    EXPECT_FALSE(update::IsNewer(b, a));
  }
  // Missing parts count as zeros and a bare "-" as no suffix. Also "" reads as 0.0.0, so none of
  // these pairs is newer either way.
  const std::pair<const char*, const char*> equal[] = {
      {"1.2", "1.2.0"}, {"1.2.3-", "1.2.3"}, {"", "0.0.0"}, {"1.0.0-rc.1", "1.0.0-rc.1"}};
  for (const auto& [a, b] : equal) {
    SCOPED_TRACE(std::string(a) + " vs " + b);
    EXPECT_FALSE(update::IsNewer(a, b));
    EXPECT_FALSE(update::IsNewer(b, a));
  }
  // "" is 0.0.0 with no suffix, so it outranks the pre-release 0.0.0-alpha and not the other way
  // round.
  EXPECT_FALSE(update::IsNewer("0.0.0-alpha", ""));
  EXPECT_TRUE(update::IsNewer("", "0.0.0-alpha"));
}

// The section starts at the heading "### What's new in <version>", with exactly three hashes. Text
// may follow the version in the heading, and the version matches as a prefix, so a "1.2.1" heading
// placed first wins for "1.2". The section ends at the next heading of any level or at the end of
// the text. Carriage returns are dropped. Lines are simplified and blank lines at either end are
// trimmed.
TEST(ExtractWhatsNew, CutsAndSimplifiesTheVersionsSection) {
  struct Case {
    const char* name;
    std::string notes;
    std::string version;
    std::string expected;
  };
  // In the marks case, "**", "*" and backticks go from plain text, but a "* " bullet stays.
  // "[text](address)" becomes its text, with the marks inside the brackets left alone. "*no
  // bullet*" loses both stars because a star followed by a non-space is emphasis. In the indented
  // case, an indented line is joined to the line before with one space and its indent dropped.
  // After a blank line it stays apart as written.
  const Case cases[] = {
      {"section up to the next heading of any level",
       "# Notes\n### What's new in 1.1\nold\n### What's new in 1.2 (2026-01-02)\n\n- one\n\n- two\n#### More\nno\n",
       "1.2", "- one\n\n- two"},
      {"the end of the text ends it, a last line without a line feed counts", "### What's new in 1.2\nlast", "1.2",
       "last"},
      {"carriage returns", "### What's new in 1.2\r\n- a\r\n\r\n- b\r\n## Next\r\n", "1.2", "- a\n\n- b"},
      {"a shorter version matches a longer heading first", "### What's new in 1.2.1\nnewer\n### What's new in 1.2\n",
       "1.2", "newer"},
      {"two hashes never match", "## What's new in 1.2\ntext\n", "1.2", ""},
      {"no section", "### What's new in 1.3\ntext\n", "1.2", ""},
      {"only blank lines", "### What's new in 1.2\n\n\n### x\n", "1.2", ""},
      {"marks dropped, bullets kept, links reduced",
       "### What's new in 1.2\n* **Bold** and `code` [see `the` *page*](https://x/y) done\n*no bullet*\n", "1.2",
       "* Bold and code see `the` *page* done\nno bullet"},
      {"a bracket without a link shape stays", "### What's new in 1.2\n[a] b](c [d\nx [\n", "1.2", "[a] b](c [d\nx ["},
      {"an indented line continues the one before",
       "### What's new in 1.2\n- first item\n  goes on\n   and on\n\n   kept apart\n", "1.2",
       "- first item goes on and on\n\n   kept apart"},
      {"the first line is never joined", "### What's new in 1.2\n  indented first\n", "1.2", "  indented first"},
      {"leading and trailing blank lines go, spaces stay", "### What's new in 1.2\n\n\n  \nx\n\n", "1.2", "  \nx"},
  };
  // Each case names the rule it checks, and that name labels its failures.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(update::ExtractWhatsNew(c.notes, c.version), c.expected);
  }
}

// Notes come from the feed: a long line of brackets that never make a link is read in one pass
// (closing the launcher waits for the check that reads them).
TEST(ExtractWhatsNew, ALongLineOfBracketsDoesNotHang) {
  // Shared with the reader, which a hang leaves running after the test has ended.
  struct Reading {
    // 16 << 20 is 16,777,216 brackets, none of which closes into a link. A reader that rescanned
    // from each bracket would take far too long on this.
    std::string line = std::string(16 << 20, '[');
    std::string result;
    std::atomic<bool> done{false};
  };
  // Shared ownership keeps the line and the result alive for a reader still running after the test
  // has returned.
  const auto reading = std::make_shared<Reading>();
  // The thread is detached so that a hang fails the wait below instead of blocking a join for
  // ever.
  std::thread([reading] {
    reading->result = update::ExtractWhatsNew("### What's new in 1.2\n" + reading->line + "](x\n", "1.2");
    reading->done = true;
  }).detach();
  // The assertion fails when WaitUntil gives up before the reader sets done.
  ASSERT_TRUE(WaitUntil([&] { return reading->done.load(); })) << "hangs: the notes' brackets are still being read";
  // Brackets that never make a link pass through untouched, so the whole line plus "](x" comes
  // back.
  EXPECT_EQ(reading->result, reading->line + "](x");
}

TEST(ReadTomlString, ReadsTheFirstMatchingLine) {
  struct Case {
    std::string text;
    const char* key;
    const char* expected;
  };
  const Case cases[] = {
      {"  version   =   \"1.2\"  # comment\n", "version", "1.2"},
      {"version=\"\"\n", "version", ""},
      {"version = 1.2\nversion = \"1.3\"\n", "version", "1.3"},  // no quotes: skipped, the next one counts
      {"versions = \"x\"\nversion = \"y\"", "version", "y"},     // a longer key does not match
      {"[release]\n\tdate = \"2026-01-02\"\r\n", "date", "2026-01-02"},
      {"version = \"a\\\"b\"\n", "version", "a\\"},  // no escapes
      {"version x = \"1\"\n", "version", ""},
      {"Version = \"1\"\n", "version", ""},
      {"version = \"open\n", "version", ""},
      {"version", "version", ""},
      {"a = \"1\"\nversion = \" spaced \" = \"2\"", "version", " spaced "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(update::ReadTomlString(c.text, c.key), c.expected);
  }
}

// The version comes from RELEASE.toml's version when that value is non-empty, and otherwise from
// VERSION.txt with all whitespace removed. So " 0.2.1\t-beta\r\n" gives "0.2.1-beta". An empty
// source folder gives "".
TEST(InstalledVersion, FromReleaseTomlElseVersionTxt) {
  TempDir dir;
  folders::Folders layout;
  EXPECT_EQ(update::InstalledVersion(layout), "");  // no source tree
  layout.source = dir.path();
  EXPECT_EQ(update::InstalledVersion(layout), "");
  WriteFileBytes(dir / L"VERSION.txt", " 0.2.1\t-beta\r\n");
  EXPECT_EQ(update::InstalledVersion(layout), "0.2.1-beta");
  // An empty version in RELEASE.toml does not count, so VERSION.txt still decides.
  WriteFileBytes(dir / L"RELEASE.toml", "version = \"\"\n");
  EXPECT_EQ(update::InstalledVersion(layout), "0.2.1-beta");
  // The version line need not come first, since ReadTomlString finds the first matching key
  // anywhere.
  WriteFileBytes(dir / L"RELEASE.toml", "sdk_tag = \"v1\"\nversion = \"0.2.2\"\n");
  EXPECT_EQ(update::InstalledVersion(layout), "0.2.2");

  // Before tools/release/RELEASE_NOTES.md exists there are no notes.
  EXPECT_EQ(update::InstalledNotes(layout), "");
  fs::create_directories(dir / L"tools" / L"release");
  WriteFileBytes(dir / L"tools" / L"release" / L"RELEASE_NOTES.md",
                 "### What's new in 0.2.3\nno\n### What's new in 0.2.2\n- yes\n");
  // Only the section for the installed 0.2.2 is taken, not the 0.2.3 section above it.
  EXPECT_EQ(update::InstalledNotes(layout), "- yes");
  EXPECT_EQ(update::InstalledNotes(folders::Folders()), "");
}

TEST(ReadFileText, BytesAsTheyAre) {
  TempDir dir;
  // The explicit length keeps the NUL, which a C string literal would end at.
  WriteFileBytes(dir / L"f", std::string("a\r\nb\0c", 6));
  // ReadFileText returns the bytes unchanged: carriage returns and the NUL survive, and a missing
  // file gives "".
  EXPECT_EQ(update::ReadFileText(dir / L"f"), std::string("a\r\nb\0c", 6));
  EXPECT_EQ(update::ReadFileText(dir / L"missing"), "");
}

// All three addresses are built from the build settings. Tags carry a "v" before the version, and
// the notes are read from the tagged tree under tools/release.
TEST(Addresses, FromTheBuildSettings) {
  const std::string page = settings::ProjectPageUrl();
  EXPECT_EQ(update::TagPageUrl("0.2.2-alpha.4"), page + "/releases/tag/v0.2.2-alpha.4");
  EXPECT_EQ(update::DefaultFeedUrl(), page + "/releases/latest/download/release.toml");
  EXPECT_EQ(update::DefaultNotesUrl("1.2"),
            std::string(settings::RawFileBaseUrl()) + "/v1.2/tools/release/RELEASE_NOTES.md");
}

// Only the last part after a "/" is kept as the name. Any name that could leave the folder or is
// not a plain Windows file name gives "": empty, ".", "..", backslashes, a colon, a trailing dot
// or space, wildcards or control characters. Device names give "" with any extension, in any case,
// and with the digits 0 to 9 or superscript 1 to 3.
TEST(ArchiveFileName, OnlyPlainFileNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"Quorrin-0.2.2-windows.zip", "Quorrin-0.2.2-windows.zip"},
      {"https://host/a/b/Quorrin.tar.gz", "Quorrin.tar.gz"},
      {"sub/x.zip", "x.zip"},
      {"caf\xC3\xA9.zip", "caf\xC3\xA9.zip"},
      {"", ""},
      {"..", ""},
      {".", ""},
      {"a/..", ""},
      {"https://host/dir/", ""},
      {"..\\..\\source", ""},
      {"C:x.zip", ""},
      {"x.zip:stream", ""},
      {"C:\\x.zip", ""},
      {"x.zip.", ""},
      {"x.zip ", ""},
      {"x*.zip", ""},
      {"x\n.zip", ""},
      // Windows' device names, in any case and with any extension: curl would write to the device.
      {"COM1", ""},
      {"nul", ""},
      {"aux.tar.gz", ""},
      {"LPT1.zip", ""},
      {"https://host/dl/Prn.zip", ""},
      {"CON.", ""},
      {"con .txt", ""},
      {"COM\xC2\xB9", ""},  // COM and a superscript 1
      {"LPT\xC2\xB3", ""},  // LPT and a superscript 3
      {"com0", ""},
      {"lpt9.tar.gz", ""},
      // Names that only begin like a device's.
      {"COM10", "COM10"},
      {"CONSOLE.tar.gz", "CONSOLE.tar.gz"},
      {"auxiliary.zip", "auxiliary.zip"},
      {"LPT.zip", "LPT.zip"},
      {"COM\xC2\xB9x.zip", "COM\xC2\xB9x.zip"},
      {"COM\xE2\x81\xB4.zip", "COM\xE2\x81\xB4.zip"},  // a superscript 4 is no device
      {"Quorrin.con", "Quorrin.con"},
  };
  // The second item of each pair is the name expected, or "" when the archive must be refused.
  for (const auto& [archive, name] : cases) {
    SCOPED_TRACE(archive);
    EXPECT_EQ(update::ArchiveFileName(archive), name);
  }
}

// The forms a file name from a release can have beyond those of an archive's name.
TEST(IsDeviceName, AnyCaseExtensionAndTrailingDotsOrSpaces) {
  // Trailing dots and spaces are ignored, also before an extension, as "prn .log" and "Aux . . "
  // show. CONIN$ and CONOUT$ count as devices. A bare "COM" does not, nor does a name that only
  // contains a device's name elsewhere, such as "x.nul" or "CON1".
  const std::pair<const wchar_t*, bool> cases[] = {
      {L"CON", true},        {L"con.", true},       {L"Aux . . ", true},     {L"nul.txt.", true},
      {L"prn .log", true},   {L"LPT0", true},       {L"COM\u00B2.txt", true}, {L"lpt\u00B9", true},
      {L"", false},          {L".aux", false},      {L"AUX_", false},        {L"COM", false},
      {L"NULL", false},      {L"x.nul", false},     {L"CON1", false},        {L"COM\u2074", false},
      {L"CONIN$", true},     {L"conout$.txt", true}, {L"CONIN", false},      {L"CONOUT$X", false},
  };
  for (const auto& [name, device] : cases) {
    // Converted to UTF-8 so the wide name can label the failure.
    SCOPED_TRACE(WideToUtf8(name));
    EXPECT_EQ(update::IsDeviceName(name), device);
  }
}

// A bare archive name replaces the last part of the feed's address, and a full address is kept as
// given. A feed address without any "/" leaves just the name.
TEST(ReadFeed, ResolvesTheDownloadAddress) {
  struct Case {
    const char* feed_url;
    const char* archive;
    const char* url;
  };
  const Case cases[] = {
      {"https://h/o/r/releases/latest/download/release.toml", "Q.zip", "https://h/o/r/releases/latest/download/Q.zip"},
      {"https://h/release.toml", "https://cdn/x/Q.zip", "https://cdn/x/Q.zip"},
      {"release.toml", "Q.zip", "Q.zip"},  // no "/" in the feed address (and no scheme: unusable)
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    update::Release release;
    std::string notes_url;
    update::ReadFeed(std::string("version = \"1.0\"\nwindows_archive = \"") + c.archive + "\"\n", c.feed_url, release,
                     notes_url);
    EXPECT_EQ(release.url, c.url);
  }
}

// A feed missing its version, or holding any unsafe value, is unreadable. A feed with a version
// but no usable archive reports no download. An unclosed quote reads as no value, so a cut-short
// archive reports no download. The notes address is checked even when the archive is missing. The
// version is checked too, since it becomes part of the default notes address. The scheme test
// ignores case, so HTTPS passes where http and file do not.
TEST(ReadFeed, DamagedPartialAndUnsafeFeeds) {
  const std::string feed = "https://h/dl/release.toml";
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  };
  const Case cases[] = {
      {"complete",
       "version = \"1.0\"\nwindows_archive = \"Q.zip\"\nwindows_sha256 = \"ab\"\ndate = \"d\"\n"
       "notes_url = \"HTTPS://h/notes.md\"\n",
       ""},
      {"empty", "", update::kErrorUnreadable},
      {"html instead of the feed", "<html><body>Not found</body></html>\n", update::kErrorUnreadable},
      {"archive without version", "windows_archive = \"Q.zip\"\n", update::kErrorUnreadable},
      {"version without archive", "version = \"1.0\"\n", update::kErrorNoDownload},
      {"empty archive", "version = \"1.0\"\nwindows_archive = \"\"\n", update::kErrorNoDownload},
      {"cut short", "version = \"1.0\"\nwindows_archive = \"Q.z", update::kErrorNoDownload},
      {"archive name with folders", "version = \"1.0\"\nwindows_archive = \"..\\\\source\"\n",
       update::kErrorUnreadable},
      {"archive name ..", "version = \"1.0\"\nwindows_archive = \"https://h/dl/..\"\n", update::kErrorUnreadable},
      {"archive with a drive", "version = \"1.0\"\nwindows_archive = \"C:Q.zip\"\n", update::kErrorUnreadable},
      {"archive named like a device", "version = \"1.0\"\nwindows_archive = \"COM1\"\n", update::kErrorUnreadable},
      {"archive address ending in a device's name",
       "version = \"1.0\"\nwindows_archive = \"https://h/dl/aux.tar.gz\"\n", update::kErrorUnreadable},
      {"archive named like a device, superscript digit",
       "version = \"1.0\"\nwindows_archive = \"LPT\xC2\xB3.zip\"\n", update::kErrorUnreadable},
      {"archive named only like the start of a device's name",
       "version = \"1.0\"\nwindows_archive = \"CONSOLE.tar.gz\"\n", ""},
      {"archive of another scheme", "version = \"1.0\"\nwindows_archive = \"file:///C:/Q.zip\"\n",
       update::kErrorUnreadable},
      {"archive address like an option", "version = \"1.0\"\nwindows_archive = \"-K x://h/Q.zip\"\n",
       update::kErrorUnreadable},
      {"notes like an option", "version = \"1.0\"\nwindows_archive = \"Q.zip\"\nnotes_url = \"-Kconfig\"\n",
       update::kErrorUnreadable},
      {"notes of another scheme", "version = \"1.0\"\nwindows_archive = \"Q.zip\"\nnotes_url = \"http://h/n.md\"\n",
       update::kErrorUnreadable},
      // Every value is checked, whatever else the feed lacks.
      {"no archive, notes like an option", "version = \"1.0\"\nnotes_url = \"-KZ:\\\\x\\\\evil.cfg\"\n",
       update::kErrorUnreadable},
      {"no archive, notes of another scheme", "version = \"1.0\"\nnotes_url = \"file:///C:/n.md\"\n",
       update::kErrorUnreadable},
      {"no archive, safe notes", "version = \"1.0\"\nnotes_url = \"https://h/n.md\"\n", update::kErrorNoDownload},
      {"version that would change the notes address", "version = \"1.0 -K x\"\nwindows_archive = \"Q.zip\"\n",
       update::kErrorUnreadable},
      {"version with a curl pattern", "version = \"1.0[1-99999]\"\nwindows_archive = \"Q.zip\"\n",
       update::kErrorUnreadable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    update::Release release;
    std::string notes_url;
    // A fresh release and notes address for each case, so no case sees another's values.
    EXPECT_EQ(update::ReadFeed(c.text, feed, release, notes_url), c.error);
  }
  // The complete feed is read again to check each field it fills.
  update::Release release;
  std::string notes_url;
  ASSERT_EQ(update::ReadFeed(cases[0].text, feed, release, notes_url), "");
  EXPECT_EQ(release.version, "1.0");
  EXPECT_EQ(release.archive, "Q.zip");
  EXPECT_EQ(release.sha256, "ab");
  EXPECT_EQ(release.date, "d");
  EXPECT_EQ(release.url, "https://h/dl/Q.zip");
  // ReadFeed fetches nothing, so the notes stay empty and only the notes address is passed back,
  // as written.
  EXPECT_EQ(release.notes, "");
  EXPECT_EQ(notes_url, "HTTPS://h/notes.md");

  // A feed address without a scheme can't vouch for any address.
  EXPECT_EQ(update::ReadFeed(cases[0].text, "-K/dl/release.toml", release, notes_url), update::kErrorUnreadable);
}

// --- The check with curl played by a stand-in -------------------------------------------------

const char kFeedUrl[] = "https://releases.example.invalid/dl/release.toml";
const char kNotesUrl[] = "https://raw.example.invalid/notes.md";

class UpdaterCheck : public testing::Test {
 protected:
  // PATH is built from bin_, which is constructed first because it is declared before path_.
  UpdaterCheck() : path_("PATH", WideToUtf8(bin_.path().native()) + ";" + GetEnvUtf8("PATH")) {
    layout_.root = root_.path();
    layout_.source = root_ / L"source";
    fs::create_directories(layout_.source);
    WriteFileBytes(layout_.source / L"RELEASE.toml", "version = \"0.2.2\"\n");
  }

  // curl answers feed and notes addresses from these files, or with the exit codes.
  void Serve(const std::string& feed, const std::string& notes, const std::string& extra = {}) {
    // The served files are rewritten on each call, so a later Serve changes what the next check
    // fetches.
    WriteFileBytes(bin_ / L"feed.toml", feed);
    WriteFileBytes(bin_ / L"notes.md", notes);
    const std::string bin = WideToUtf8(bin_.path().native());
    // Any extra rules are placed ahead of the default ones. Every address no rule names ends with
    // exit code 6, curl's code for a host it cannot resolve.
    MakeStandIn(bin_.path(), "curl",
                extra + "release.toml => cat \"" + bin + "\\feed.toml\"\n" + "notes => cat \"" + bin +
                    "\\notes.md\"\n" + "RELEASE_NOTES.md => cat \"" + bin + "\\notes.md\"\n" + "* => exit 6\n");
  }

  std::vector<std::vector<std::string>> Calls() { return StandInCalls(bin_.path(), "curl"); }

  // What Result gives; the release's version reads "untouched" when Result left it alone.
  struct Outcome {
    bool ready = false;
    update::Release release;
    bool newer = false;
    std::string error;
  };

  // Checks as the owners do: Check, poll checking, then Result.
  static Outcome CheckOnce(update::Updater& updater) {
    // The check runs in the background; checking stays true until it finishes, and only then is
    // Result read.
    updater.Check();
    EXPECT_TRUE(testing_support::WaitUntil([&] { return !updater.checking; })) << "the check hangs";
    Outcome outcome;
    // The sentinel shows whether Result wrote the release at all.
    outcome.release.version = "untouched";
    outcome.ready = updater.Result(outcome.release, outcome.newer, outcome.error);
    return outcome;
  }

  TempDir bin_;
  TempDir root_;
  // Declared after bin_ because its constructor reads bin_'s path.
  ScopedEnv path_;
  folders::Folders layout_;
};

// Version 0.3.0 is newer than the installed 0.2.2. The [release] header line is passed over, since
// values are found by key on any line.
const std::string kNewerFeed =
    "[release]\nversion = \"0.3.0\"\nwindows_archive = \"Quorrin-0.3.0.zip\"\n"
    "windows_sha256 = \"" +
    std::string(64, 'a') + "\"\ndate = \"2026-12-01\"\nnotes_url = \"" + kNotesUrl + "\"\n";
// Only the 0.3.0 section should reach the release, simplified to "- Faster builds".
const std::string kNotes = "### What's new in 0.3.0\n- **Faster** builds\n### What's new in 0.2.2\n- old\n";

TEST_F(UpdaterCheck, ResultBeforeAndAfterANewerRelease) {
  Serve(kNewerFeed, kNotes);
  update::Updater updater(layout_, kFeedUrl);
  EXPECT_EQ(updater.installed_version, "0.2.2");
  EXPECT_EQ(updater.feed_url, kFeedUrl);

  update::Release release;
  release.version = "untouched";
  bool newer = false;
  std::string error = "x";
  // Before any check, Result reports not ready, clears the error and leaves the release as it was.
  EXPECT_FALSE(updater.Result(release, newer, error));
  EXPECT_EQ(error, "");
  EXPECT_EQ(release.version, "untouched");

  const Outcome outcome = CheckOnce(updater);
  ASSERT_TRUE(outcome.ready) << outcome.error;
  EXPECT_TRUE(outcome.newer);
  EXPECT_EQ(outcome.error, "");
  release = outcome.release;
  EXPECT_EQ(release.version, "0.3.0");
  EXPECT_EQ(release.archive, "Quorrin-0.3.0.zip");
  EXPECT_EQ(release.sha256, std::string(64, 'a'));
  EXPECT_EQ(release.date, "2026-12-01");
  // The archive name replaces release.toml in the feed's address.
  EXPECT_EQ(release.url, "https://releases.example.invalid/dl/Quorrin-0.3.0.zip");
  EXPECT_EQ(release.notes, "- Faster builds");
  // --globoff: curl's patterns in an address the feed gave never fetch other addresses.
  EXPECT_EQ(Calls(), (std::vector<std::vector<std::string>>{{"--globoff", "-fsSL", "--max-time", "20", kFeedUrl},
                                                            {"--globoff", "-fsSL", "--max-time", "15", kNotesUrl}}));
}

// The feed's version equals the installed one, so the release is ready but not newer, and the
// notes fetch is skipped.
TEST_F(UpdaterCheck, NotNewerReleaseIsReadyWithoutNotes) {
  Serve("version = \"0.2.2\"\nwindows_archive = \"Q.zip\"\nnotes_url = \"https://raw.example.invalid/notes.md\"\n",
        kNotes);
  update::Updater updater(layout_, kFeedUrl);
  const Outcome outcome = CheckOnce(updater);
  ASSERT_TRUE(outcome.ready);
  EXPECT_FALSE(outcome.newer);
  EXPECT_EQ(outcome.release.notes, "");
  EXPECT_EQ(Calls().size(), 1u);  // no notes fetched
}

// No source folder means an empty installed version, which any release outranks. An empty feed
// address falls back to the default. A feed without notes_url gets its notes from DefaultNotesUrl
// for the release's version.
TEST_F(UpdaterCheck, FreshInstallFetchesTheDefaultNotesAndAFailedNotesFetchIsNoError) {
  Serve("version = \"0.3.0\"\nwindows_archive = \"Q.zip\"\n", kNotes);
  folders::Folders chosen;
  chosen.root = root_.path();
  update::Updater fresh(chosen, "");
  EXPECT_EQ(fresh.installed_version, "");
  EXPECT_EQ(fresh.feed_url, update::DefaultFeedUrl());
  const Outcome outcome = CheckOnce(fresh);
  ASSERT_TRUE(outcome.ready);
  EXPECT_TRUE(outcome.newer);
  EXPECT_EQ(outcome.release.notes, "- Faster builds");
  const auto calls = Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].back(), update::DefaultNotesUrl("0.3.0"));

  // The notes address fails: the check is still ready, without notes.
  Serve("version = \"0.3.0\"\nwindows_archive = \"Q.zip\"\nnotes_url = \"https://gone.example.invalid/x.md\"\n", "");
  // The notes address matches no rule and so ends with exit code 6. The check still succeeds, only
  // without notes.
  update::Updater updater(layout_, kFeedUrl);
  const Outcome without_notes = CheckOnce(updater);
  ASSERT_TRUE(without_notes.ready);
  EXPECT_EQ(without_notes.release.notes, "");
}

// After a successful check, each failure must leave Result not ready, with its error and the
// release untouched. Exit codes 28, 6 and 22 (time-out, unresolved host, an HTTP error status) all
// read as offline.
TEST_F(UpdaterCheck, ErrorsKeepTheLastReleaseHiddenUntilALaterCheckSucceeds) {
  update::Updater updater(layout_, kFeedUrl);
  struct Case {
    const char* name;
    std::string curl_rule;  // tried before the feed is served
    std::string feed;
    const char* error;
  };
  const Case cases[] = {
      {"time-out", "release.toml => exit 28\n", kNewerFeed, update::kErrorOffline},
      {"unreachable host", "release.toml => err \"curl: (6) Could not resolve host\" exit 6\n", kNewerFeed,
       update::kErrorOffline},
      {"server error status", "release.toml => exit 22\n", kNewerFeed, update::kErrorOffline},
      {"no version", "", "windows_archive = \"Q.zip\"\n", update::kErrorUnreadable},
      {"no archive", "", "version = \"0.3.0\"\n", update::kErrorNoDownload},
      {"notes address like an option", "", "version = \"0.3.0\"\nwindows_archive = \"Q.zip\"\nnotes_url = \"-K c\"\n",
       update::kErrorUnreadable},
      {"no archive, notes address like an option", "", "version = \"0.3.0\"\nnotes_url = \"-KZ:\\\\evil.cfg\"\n",
       update::kErrorUnreadable},
      {"no archive, notes address of another scheme", "",
       "version = \"0.3.0\"\nnotes_url = \"file:///C:/notes.md\"\n", update::kErrorUnreadable},
  };
  // A success first, so that each failure has a release it must not hand out.
  Serve(kNewerFeed, kNotes);
  // This success gives every later failure a release that it must not hand out.
  ASSERT_TRUE(CheckOnce(updater).ready);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Serve(c.feed, kNotes, c.curl_rule);
    const size_t calls_before = Calls().size();
    const Outcome outcome = CheckOnce(updater);
    EXPECT_FALSE(outcome.ready);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_EQ(outcome.release.version, "untouched");
    // Only a usable newer version has its notes fetched, and never from the feed's bad value.
    const bool notes = std::string(c.name) == "no archive";
    const auto calls = Calls();
    EXPECT_EQ(calls.size(), calls_before + (notes ? 2 : 1));
    for (const auto& call : calls) {
      ASSERT_EQ(call.size(), 5u);
      EXPECT_EQ(call[0], "--globoff");  // curl's patterns in the feed's addresses stay plain text
      EXPECT_EQ(call.back().rfind("https://", 0), 0u) << call.back();
    }
  }
  // A later success clears the error and makes the release ready again.
  Serve(kNewerFeed, kNotes);
  const Outcome outcome = CheckOnce(updater);
  EXPECT_TRUE(outcome.ready);
  EXPECT_EQ(outcome.error, "");
}

TEST_F(UpdaterCheck, OneCheckAtATimeAndDestructionWaits) {
  // The feed is answered after a 1500 ms sleep, so the check is still running while the later
  // calls come in.
  Serve(kNewerFeed, kNotes, "release.toml => sleep 1500 cat \"" + WideToUtf8((bin_ / L"feed.toml").native()) + "\"\n");
  {
    update::Updater updater(layout_, kFeedUrl);
    updater.Check();
    EXPECT_TRUE(updater.checking);
    // A Check while one runs starts nothing, so only one feed fetch happens.
    updater.Check();  // ignored: one runs
    updater.Check();
  }                               // joins the running check
  // Leaving the scope destroyed the Updater. Its destructor waited for the running check, which
  // got to fetch its notes as well.
  EXPECT_EQ(Calls().size(), 2u);  // one feed fetch and its notes
}

TEST_F(UpdaterCheck, AFeedAddressWithoutSchemeIsNeverFetched) {
  Serve(kNewerFeed, kNotes);
  // The address has no scheme, so the check fails as offline before curl is ever run.
  update::Updater updater(layout_, "-K C:\\config");
  const Outcome outcome = CheckOnce(updater);
  EXPECT_FALSE(outcome.ready);
  EXPECT_EQ(outcome.error, update::kErrorOffline);
  EXPECT_TRUE(Calls().empty());
}

}  // namespace
