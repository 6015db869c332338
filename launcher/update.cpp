#include "update.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <fstream>
#include <iterator>

#include "environment.h"
#include "run_capture.h"
#include "settings.h"

namespace fs = std::filesystem;

namespace update {

const char kErrorOffline[] = "Couldn't reach the update server (offline?).";
const char kErrorUnreadable[] = "The update information couldn't be read.";
const char kErrorNoDownload[] = "No download for this system in the newest release yet.";

namespace {

// Calls visit for every line of a text: split at line feeds, a last line without one counts.
template <typename Visit>
void ForEachLine(const std::string& text, Visit visit) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (!visit(std::string_view(text).substr(start, end - start))) return;
    start = end + 1;
  }
}

// One "%d" of scanf: white space, a sign, digits. Returns false when no number is there.
bool ReadInt(const std::string& text, size_t& i, int32_t& out) {
  size_t at = i;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  if (at >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at]))) return false;
  long long value = 0;
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
    if (value <= INT_MAX) value = value * 10 + (text[at] - '0');
    ++at;
  }
  if (value > INT_MAX)
    value = negative ? -static_cast<long long>(INT_MAX) - 1 : INT_MAX;
  else if (negative)
    value = -value;
  out = static_cast<int32_t>(value);
  i = at;
  return true;
}

int PreReleaseLevel(const std::string& suffix) {
  if (suffix.empty()) return 100;
  if (suffix.rfind("rc", 0) == 0) return 3;
  if (suffix.rfind("beta", 0) == 0) return 2;
  if (suffix.rfind("alpha", 0) == 0) return 1;
  return 0;
}

// A notes line with links reduced to their text, and backticks and emphasis marks dropped.
std::string SimplifyLine(std::string_view line) {
  std::string out;
  // Once one "[" finds no "](...)" after it, no later one can: the search stops there, so that
  // a line of many brackets takes one pass, not one per bracket.
  bool links = true;
  for (size_t i = 0; i < line.size();) {
    const char c = line[i];
    if (links && c == '[' && i + 1 < line.size()) {
      const size_t middle = line.find("](", i + 1);
      const size_t close = middle == std::string_view::npos ? middle : line.find(')', middle + 2);
      if (close != std::string_view::npos) {
        out.append(line.substr(i + 1, middle - i - 1));
        i = close + 1;
        continue;
      }
      links = false;
    }
    const bool bullet = c == '*' && i == 0 && line.size() > 1 && line[1] == ' ';
    if (c != '`' && (c != '*' || bullet)) out += c;
    ++i;
  }
  return out;
}

// A version as it goes into the notes' default address and the release page: letters,
// digits and ".-+_" only, so that it changes nothing else of the address.
bool PlainVersion(const std::string& version) {
  for (const char c : version)
    if (!std::isalnum(static_cast<unsigned char>(c)) && std::string_view(".-+_").find(c) == std::string_view::npos)
      return false;
  return true;
}

}  // namespace

// --- Versions and notes -------------------------------------------------------------------

Version ParseVersion(const std::string& text) {
  Version version;
  const size_t dash = text.find('-');
  if (dash != std::string::npos) version.suffix = text.substr(dash + 1);
  const std::string numbers = text.substr(0, dash);
  size_t i = 0;
  int32_t* fields[] = {&version.major, &version.minor, &version.patch};
  for (int n = 0; n < 3; ++n) {
    if (n > 0) {
      if (i >= numbers.size() || numbers[i] != '.') break;
      ++i;
    }
    if (!ReadInt(numbers, i, *fields[n])) break;
  }
  return version;
}

bool IsNewer(const std::string& a, const std::string& b) {
  const Version x = ParseVersion(a);
  const Version y = ParseVersion(b);
  if (x.major != y.major) return x.major > y.major;
  if (x.minor != y.minor) return x.minor > y.minor;
  if (x.patch != y.patch) return x.patch > y.patch;
  const int level_x = PreReleaseLevel(x.suffix);
  const int level_y = PreReleaseLevel(y.suffix);
  if (level_x != level_y) return level_x > level_y;
  return x.suffix.compare(y.suffix) > 0;  // bytes compared unsigned; a longer suffix wins
}

std::string ExtractWhatsNew(const std::string& notes, const std::string& version) {
  const std::string heading = "### What's new in " + version;
  bool inside = false;
  std::string gathered;
  ForEachLine(notes, [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const bool is_heading = !line.empty() && line[0] == '#';
    if (!inside) {
      inside = is_heading && line.substr(0, heading.size()) == heading;
      return true;
    }
    if (is_heading) return false;
    std::string simple = SimplifyLine(line);
    const size_t n = gathered.size();
    if (!simple.empty() && simple[0] == ' ' && n >= 2 && gathered[n - 1] == '\n' && gathered[n - 2] != '\n') {
      gathered[n - 1] = ' ';
      simple.erase(0, simple.find_first_not_of(' '));
    }
    gathered += simple;
    gathered += '\n';
    return true;
  });
  const size_t first = gathered.find_first_not_of('\n');
  if (first == std::string::npos) return {};
  return gathered.substr(first, gathered.find_last_not_of('\n') - first + 1);
}

std::string InstalledNotes(const folders::Folders& folders) {
  if (folders.source.empty()) return {};
  const std::string text = ReadFileText(folders.source / L"tools" / L"release" / L"RELEASE_NOTES.md");
  if (text.empty()) return {};
  return ExtractWhatsNew(text, InstalledVersion(folders));
}

// --- Files and addresses -------------------------------------------------------------------

std::string ReadFileText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return {};
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string ReadTomlString(const std::string& text, const std::string& key) {
  std::string value;
  bool found = false;
  ForEachLine(text, [&](std::string_view line) {
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) return true;
    if (line.substr(start, key.size()) != key || line.size() <= start + key.size()) return true;
    const size_t after = start + key.size();
    const size_t equals = line.find('=', after);
    if (equals == std::string_view::npos || line.find_first_not_of(" \t", after) != equals) return true;
    const size_t open = line.find('"', equals + 1);
    const size_t close = open == std::string_view::npos ? open : line.find('"', open + 1);
    if (close == std::string_view::npos) return true;
    value.assign(line.substr(open + 1, close - open - 1));
    found = true;
    return false;
  });
  return found ? value : std::string();
}

std::string InstalledVersion(const folders::Folders& folders) {
  if (folders.source.empty()) return {};
  std::string version = ReadTomlString(ReadFileText(folders.source / L"RELEASE.toml"), "version");
  if (!version.empty()) return version;
  for (const char c : ReadFileText(folders.source / L"VERSION.txt"))
    if (!std::isspace(static_cast<unsigned char>(c))) version += c;
  return version;
}

std::string TagPageUrl(const std::string& version) {
  return std::string(settings::ProjectPageUrl()) + "/releases/tag/v" + version;
}

std::string DefaultFeedUrl() {
  return std::string(settings::ProjectPageUrl()) + "/releases/latest/download/release.toml";
}

std::string DefaultNotesUrl(const std::string& version) {
  return std::string(settings::RawFileBaseUrl()) + "/v" + version + "/tools/release/RELEASE_NOTES.md";
}

std::string AddressScheme(const std::string& address) {
  const size_t end = address.find("://");
  if (end == std::string::npos || end == 0 || !std::isalpha(static_cast<unsigned char>(address[0]))) return {};
  std::string scheme;
  for (size_t i = 0; i < end; ++i) {
    const unsigned char c = static_cast<unsigned char>(address[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return {};
    scheme += static_cast<char>(std::tolower(c));
  }
  return scheme;
}

bool IsDeviceName(std::wstring name) {
  // Windows drops trailing dots and spaces, then reads only the part before the first dot,
  // without its trailing spaces: "con .txt" and "aux.tar.gz" are devices, "CONSOLE" isn't.
  while (!name.empty() && (name.back() == L'.' || name.back() == L' ')) name.pop_back();
  name.resize(std::min(name.size(), name.find(L'.')));
  while (!name.empty() && name.back() == L' ') name.pop_back();
  for (wchar_t& c : name)
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  if (name == L"CON" || name == L"PRN" || name == L"AUX" || name == L"NUL" || name == L"CONIN$" || name == L"CONOUT$")
    return true;
  if (name.size() != 4 || (name.compare(0, 3, L"COM") != 0 && name.compare(0, 3, L"LPT") != 0)) return false;
  const wchar_t digit = name[3];
  return (digit >= L'0' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' || digit == L'\u00B3';
}

std::string ArchiveFileName(const std::string& archive) {
  const size_t slash = archive.rfind('/');
  std::string name = slash == std::string::npos ? archive : archive.substr(slash + 1);
  if (name.empty() || name.back() == '.' || name.back() == ' ') return {};  // ".", ".." and names Windows trims
  for (const char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) return {};
  }
  if (IsDeviceName(Utf8ToWide(name))) return {};  // curl would write to the device
  return name;
}

std::string ReadFeed(const std::string& feed_text, const std::string& feed_url, Release& release,
                     std::string& notes_url) {
  release = Release();
  release.version = ReadTomlString(feed_text, "version");
  release.archive = ReadTomlString(feed_text, "windows_archive");
  release.sha256 = ReadTomlString(feed_text, "windows_sha256");
  release.date = ReadTomlString(feed_text, "date");
  notes_url = ReadTomlString(feed_text, "notes_url");
  if (release.archive.size() >= 3 && release.archive.find("://") != std::string::npos) {
    release.url = release.archive;
  } else {
    const size_t slash = feed_url.rfind('/');
    release.url = (slash == std::string::npos ? std::string() : feed_url.substr(0, slash + 1)) + release.archive;
  }
  // Feed values become curl's arguments and a file name: every value there is is checked,
  // whatever else is missing, before any of them is used. Only addresses of the feed's own
  // scheme (so never an option), a plain file name, and a version that can stand in an
  // address as it is are taken.
  const std::string scheme = AddressScheme(feed_url);
  const bool notes_usable = notes_url.empty() || (!scheme.empty() && AddressScheme(notes_url) == scheme);
  const bool archive_usable = release.archive.empty() || (!scheme.empty() && AddressScheme(release.url) == scheme &&
                                                          !ArchiveFileName(release.archive).empty());
  if (release.version.empty() || !PlainVersion(release.version) || !notes_usable || !archive_usable)
    return kErrorUnreadable;
  if (release.archive.empty()) return kErrorNoDownload;
  return {};
}

// --- The check -----------------------------------------------------------------------------

Updater::Updater(folders::Folders folders_in, std::string feed_url_in)
    : folders(std::move(folders_in)),
      feed_url(feed_url_in.empty() ? DefaultFeedUrl() : std::move(feed_url_in)),
      installed_version(InstalledVersion(folders)) {}

Updater::~Updater() {
  if (thread_.joinable()) thread_.join();
}

void Updater::Check() {
  if (checking.exchange(true)) return;
  if (thread_.joinable()) thread_.join();
  thread_ = std::thread([this] { CheckThread(); });
}

bool Updater::Result(Release& release, bool& newer, std::string& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  error = error_;
  if (ready_) {
    release = release_;
    newer = IsNewer(release_.version, installed_version);
  }
  return ready_;
}

void Updater::CheckThread() {
  // An address without a scheme is never handed to curl, where it could read as an option.
  bool fetched = false;
  std::string text;
  if (!AddressScheme(feed_url).empty())
    text = RunCapture({"curl", "--globoff", "-fsSL", "--max-time", "20", feed_url}, fetched, {}, 25000);
  Release release;
  std::string notes_url;
  std::string error = ReadFeed(text, feed_url, release, notes_url);
  // Notes only of a feed whose values all passed the check (one without an archive included).
  if ((error.empty() || error == kErrorNoDownload) && IsNewer(release.version, installed_version)) {
    if (notes_url.empty()) notes_url = DefaultNotesUrl(release.version);
    bool ok = false;
    const std::string notes = RunCapture({"curl", "--globoff", "-fsSL", "--max-time", "15", notes_url}, ok, {}, 20000);
    if (ok) release.notes = ExtractWhatsNew(notes, release.version);
  }
  if (!fetched) error = kErrorOffline;

  std::lock_guard<std::mutex> lock(mutex_);
  ready_ = error.empty();
  error_ = error;
  if (ready_) release_ = release;
  ++outcomes;
  checking = false;
}

}  // namespace update
