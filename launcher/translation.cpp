/*
 * Turns a language code into a catalogue and looks English messages up in it. Init reads the code
 * from the user's settings.toml, maps a few settings values to catalogue codes and drops anything
 * that is not a well-formed code, which leaves English. ActiveCatalogue builds each code's
 * catalogue once, on first use and under the mutex. It takes a registered built-in .po text if
 * there is one; otherwise it reads the base language's file and then the full code's file, each
 * from the first of three folders that has it. ParsePo leaves out every entry whose printf
 * conversions or "{n}" placeholders differ from its message's. The free functions at the end all
 * act on one process-wide Translations.
 */
#include "translation.h"

#include <windows.h>

#include <bitset>
#include <cstring>
#include <sstream>

#include "environment.h"

namespace fs = std::filesystem;

// The built-in catalogues, generated from languages/*.po at build time.
extern const char kCataloguePtBr[];

namespace {

// Reads a whole file, sharing it with programs that have it open. False when it cannot be opened.
bool ReadShared(const fs::path& path, std::string& bytes) {
  // The share flags let the file be read while another program has it open, even for writing or
  // deleting.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bytes.clear();
  char buffer[65536];
  DWORD read = 0;
  while (ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0) bytes.append(buffer, read);
  CloseHandle(file);
  return true;
}

// The printf conversions of a text in order, each reduced to what decides the arguments it
// takes: a position ("1$"), a star per starred width or precision, the length modifier and
// the conversion letter. "%%" is a plain percent sign; a "%" that ends the text is "?".
std::vector<std::string> PrintfConversions(std::string_view text) {
  std::vector<std::string> conversions;
  const size_t n = text.size();
  // Returns false past the end, so every scan below stops at the text's end.
  auto digit = [&](size_t k) { return k < n && text[k] >= '0' && text[k] <= '9'; };
  for (size_t i = 0; i < n; ++i) {
    if (text[i] != '%') continue;
    size_t j = i + 1;
    // For "%%", i moves onto the second '%' and the loop's increment steps past it.
    if (j < n && text[j] == '%') {
      i = j;
      continue;
    }
    std::string signature;
    size_t k = j;
    while (digit(k)) ++k;
    // "%2$s" yields "2$". In "%10d" the digits have no '$' after them, so j stays put and they are
    // read again below as a width that takes no argument.
    if (k > j && k < n && text[k] == '$') {
      signature.append(text.substr(j, k + 1 - j));
      j = k + 1;
    }
    while (j < n && std::strchr("-+ #0'", text[j]) && text[j] != '\0') ++j;
    if (j < n && text[j] == '*') {
      signature += '*';
      ++j;
    }
    while (digit(j)) ++j;
    if (j < n && text[j] == '.') {
      ++j;
      if (j < n && text[j] == '*') {
        signature += '*';
        ++j;
      }
      while (digit(j)) ++j;
    }
    size_t length_start = j;
    // The I64 and I32 prefixes are taken whole; otherwise any run of modifier letters is kept,
    // such as "ll" or "hh".
    if (text.substr(j, 3) == "I64" || text.substr(j, 3) == "I32") {
      j += 3;
    } else {
      while (j < n && std::strchr("hlLqjztwI", text[j]) && text[j] != '\0') ++j;
    }
    signature.append(text.substr(length_start, j - length_start));
    // "50%" gives the single signature "?".
    if (j >= n) {
      signature += '?';
      conversions.push_back(std::move(signature));
      break;
    }
    // "%i" and "%d" read the same argument, so both reduce to 'd'. For example, "%1$-*.*lli"
    // becomes "1$**lld".
    signature += text[j] == 'i' ? 'd' : text[j];
    conversions.push_back(std::move(signature));
    i = j;
  }
  return conversions;
}

// The "{n}" placeholders a text uses, as a set of digits.
std::bitset<10> Placeholders(std::string_view text) {
  std::bitset<10> used;
  // A placeholder takes three characters, so "{12}" is not one; after a match, i jumps past its
  // closing brace.
  for (size_t i = 0; i + 2 < text.size(); ++i) {
    if (text[i] == '{' && text[i + 1] >= '0' && text[i + 1] <= '9' && text[i + 2] == '}') {
      used.set(static_cast<size_t>(text[i + 1] - '0'));
      i += 2;
    }
  }
  return used;
}

// A translation may reorder "{n}" placeholders but must take the message's printf arguments
// exactly: a catalogue from elsewhere must never make a format read the wrong argument.
bool TranslationFits(std::string_view message, std::string_view translation) {
  // "{0} of {1}" against "{1} de {0}" fits; "%d files" against "%s arquivos" does not.
  return Placeholders(message) == Placeholders(translation) &&
         PrintfConversions(message) == PrintfConversions(translation);
}

bool StartsWith(const std::string& line, std::string_view prefix) {
  return line.size() >= prefix.size() && std::string_view(line).substr(0, prefix.size()) == prefix;
}

// Appends the string of a .po line: from its first to its last double quote, with escapes.
void AppendPoString(const std::string& line, std::string& target) {
  const size_t first = line.find('"');
  const size_t last = line.rfind('"');
  // A line with a single quote appends nothing.
  if (first == std::string::npos || last == first) return;
  for (size_t i = first + 1; i < last; ++i) {
    char c = line[i];
    if (c == '\\' && i + 1 < last) {
      c = line[++i];
      if (c == 'n') c = '\n';
      else if (c == 't') c = '\t';
    }
    target += c;
  }
}

// A gettext-style code: letters, optionally "_" (or "-") and a region of letters or digits.
// Anything else could name a path, so it never becomes part of a file name.
bool WellFormedCode(const std::string& code) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  size_t i = 0;
  while (i < code.size() && letter(code[i])) ++i;
  // The language part must be 1 to 8 letters.
  if (i == 0 || i > 8) return false;
  if (i == code.size()) return true;
  if (code[i] != '_' && code[i] != '-') return false;
  const size_t region = ++i;
  while (i < code.size() && (letter(code[i]) || digit(code[i]))) ++i;
  // The region must be 1 to 8 letters or digits: "pt_BR" passes, while "pt_" and "../x" fail.
  return i == code.size() && i > region && i - region <= 8;
}

// The text_language value of a settings.toml text: the first line that begins (after blanks)
// with the key and holds "=" and a value in double quotes.
std::string TextLanguageValue(const std::string& text) {
  static constexpr std::string_view kKey = "text_language";
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) continue;
    if (line.compare(start, kKey.size(), kKey) != 0) continue;
    const size_t equals = line.find('=', start + kKey.size());
    if (equals == std::string::npos) continue;
    const size_t open = line.find('"', equals + 1);
    if (open == std::string::npos) continue;
    const size_t close = line.find('"', open + 1);
    if (close == std::string::npos) continue;
    // The line text_language = "pt-br" gives pt-br.
    return line.substr(open + 1, close - open - 1);
  }
  return {};
}

// The English settings values map to the empty code, which means no catalogue.
std::string NormalisedCode(const std::string& value) {
  if (value == "en-us" || value == "en-gb") return {};
  if (value == "pt-br") return "pt_BR";
  if (value == "fr-ca") return "fr_CA";
  if (value == "no") return "nb";
  return value;
}

template <class List>
std::string FormatList(std::string_view text, const List& arguments) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{' && i + 2 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9' && text[i + 2] == '}') {
      const size_t index = static_cast<size_t>(text[i + 1] - '0');
      // A placeholder whose index has no argument is dropped; begin() + index works for both the
      // initializer_list and the vector.
      if (index < arguments.size()) out.append(std::string_view(*(arguments.begin() + index)));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

void ParsePo(std::istream& input, Catalogue& catalogue) {
  std::string context, message, translation;
  bool has_context = false;
  bool translation_seen = false;
  std::string* target = nullptr;

  // An entry is kept only if a msgstr was seen and both texts are non-empty, so the header entry
  // with its empty msgid never enters. A later entry with the same key overwrites an earlier one.
  auto store = [&] {
    if (translation_seen && !message.empty() && !translation.empty() && TranslationFits(message, translation)) {
      // The '\x04' separator matches the key that TranslateInContext builds.
      std::string key = has_context ? context + '\x04' + message : message;
      catalogue[std::move(key)] = translation;
    }
    context.clear();
    message.clear();
    translation.clear();
    has_context = false;
    target = nullptr;
    translation_seen = false;
  };

  std::string line;
  while (std::getline(input, line)) {
    // Lines of CRLF files lose their '\r' here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
      store();
    } else if (line[0] == '#') {
      // Comments ahead of a msgid, such as references, leave the pending context alone; only a
      // comment after a msgstr closes the entry.
      if (translation_seen) store();
    } else if (StartsWith(line, "msgctxt") || (StartsWith(line, "msgid") && !StartsWith(line, "msgid_plural"))) {
      // A msgctxt or msgid after a msgstr starts the next entry even without a blank line between
      // them.
      if (translation_seen) store();
      if (StartsWith(line, "msgctxt")) {
        target = &context;
        has_context = true;
      } else {
        target = &message;
      }
      AppendPoString(line, *target);
    } else if (StartsWith(line, "msgstr")) {
      translation_seen = true;
      // Of a plural entry only the first form (msgstr[0]) is kept: the launcher asks for none.
      if (StartsWith(line, "msgstr[") && !StartsWith(line, "msgstr[0]")) {
        // Continuation lines of the other plural forms are then ignored.
        target = nullptr;
      } else {
        target = &translation;
        AppendPoString(line, *target);
      }
    } else if (line[0] == '"') {
      if (target) AppendPoString(line, *target);
    } else {
      // Any other keyword, msgid_plural included, stops continuation lines from being appended
      // anywhere.
      target = nullptr;
    }
  }
  // Stores the last entry when the input does not end with a blank line.
  store();
}

std::string Format(std::string_view text, std::initializer_list<std::string_view> arguments) {
  return FormatList(text, arguments);
}

std::string Format(std::string_view text, const std::vector<std::string>& arguments) {
  return FormatList(text, arguments);
}

// The folders' order is the order in which catalogue files are searched. A missing settings file
// or key leaves the code empty, which means English.
void Translations::Init(const fs::path& user, const fs::path& program_folder, const fs::path& source) {
  folders_[0] = user;
  folders_[1] = program_folder;
  folders_[2] = source;
  std::string settings;
  std::string value;
  if (ReadShared(user / L"settings.toml", settings)) value = TextLanguageValue(settings);
  std::string code = NormalisedCode(value);
  if (!WellFormedCode(code)) code.clear();
  code_ = std::move(code);
  language_set_ = true;
}

void Translations::SetLanguage(const std::string& code) {
  std::lock_guard lock(mutex_);
  code_ = code;
  language_set_ = true;
}

void Translations::AddEmbeddedCatalogue(const std::string& code, const char* text) {
  std::lock_guard lock(mutex_);
  embedded_[code] = text;
}

const Catalogue& Translations::ActiveCatalogue() {
  std::lock_guard lock(mutex_);
  // The English catalogue is empty, so Translate returns each message unchanged.
  if (!language_set_ || code_.empty()) return english_;
  // References stay valid because std::map never moves its elements when other codes are added.
  if (auto found = cache_.find(code_); found != cache_.end()) return found->second;
  // The entry is made before loading, so a code with no catalogue is cached empty and never
  // searched for again.
  Catalogue& catalogue = cache_[code_];

  // A built-in text is used instead of any file; a registered null pointer falls through to the
  // files.
  if (auto built_in = embedded_.find(code_); built_in != embedded_.end() && built_in->second) {
    std::istringstream text{std::string(built_in->second)};
    ParsePo(text, catalogue);
    return catalogue;
  }
  // SetLanguage takes any code, so the code is checked here before it becomes part of a file name.
  if (!WellFormedCode(code_)) return catalogue;

  std::vector<std::string> names;
  const size_t underscore = code_.find('_');
  // "fr_CA" reads fr.po and then fr_CA.po, whose entries overwrite the base language's. "pt_BR"
  // reads only its own file.
  if (underscore != std::string::npos && code_ != "pt_BR") names.push_back(code_.substr(0, underscore));
  names.push_back(code_);
  for (const auto& name : names) {
    // Only the first folder that has the file is read.
    for (const auto& folder : folders_) {
      std::string bytes;
      if (!ReadShared(folder / L"languages" / Utf8ToWide(name + ".po"), bytes)) continue;
      std::istringstream text(std::move(bytes));
      ParsePo(text, catalogue);
      break;
    }
  }
  return catalogue;
}

const char* Translations::Translate(const char* message) {
  if (!message) return message;
  const Catalogue& catalogue = ActiveCatalogue();
  // An empty catalogue skips the lookup and the conversion to a string view.
  if (catalogue.empty()) return message;
  auto found = catalogue.find(std::string_view(message));
  return found == catalogue.end() ? message : found->second.c_str();
}

const char* Translations::TranslateInContext(const char* context, const char* message) {
  if (!message) return message;
  const Catalogue& catalogue = ActiveCatalogue();
  if (catalogue.empty()) return message;
  // A null context counts as empty, which gives the key "\x04" + message.
  std::string key = std::string(context ? context : "") + '\x04' + message;
  auto found = catalogue.find(key);
  return found == catalogue.end() ? message : found->second.c_str();
}

const char* BuiltInCatalogue(const std::string& code) { return code == "pt_BR" ? kCataloguePtBr : nullptr; }

Translations& ProcessTranslations() {
  static Translations state;
  // This function-local static is initialised once, even with concurrent callers, so pt_BR is
  // registered only on the first call.
  static const bool registered = (state.AddEmbeddedCatalogue("pt_BR", kCataloguePtBr), true);
  (void)registered;
  return state;
}

void InitTranslations(const fs::path& user, const fs::path& program_folder, const fs::path& source) {
  ProcessTranslations().Init(user, program_folder, source);
}
const std::string& Language() { return ProcessTranslations().Language(); }
void SetLanguage(const std::string& code) { ProcessTranslations().SetLanguage(code); }
void AddEmbeddedCatalogue(const std::string& code, const char* text) {
  ProcessTranslations().AddEmbeddedCatalogue(code, text);
}
const Catalogue& ActiveCatalogue() { return ProcessTranslations().ActiveCatalogue(); }
const char* Translate(const char* message) { return ProcessTranslations().Translate(message); }
const char* TranslateInContext(const char* context, const char* message) {
  return ProcessTranslations().TranslateInContext(context, message);
}
