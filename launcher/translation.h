// The translation catalogue and message formatting. Messages are English texts passed
// through Translate; "{0}".."{9}" placeholders are filled afterwards by Format, so a
// translation may reorder them. Catalogues are gettext ".po" texts: "pt_BR" is built in,
// others come from the game folder's "languages" folders.
#pragma once

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <istream>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Looked up by any text view, so a lookup copies nothing.
struct CatalogueHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// Key: the English message, or context + '\x04' + message. Value: its translation.
using Catalogue = std::unordered_map<std::string, std::string, CatalogueHash, std::equal_to<>>;

// Adds the entries of ".po" text to a catalogue. A translation whose printf conversions or
// "{n}" placeholders differ from its message's is left out, so the English stays.
void ParsePo(std::istream& input, Catalogue& catalogue);

// Fills "{0}".."{9}" with the arguments; a placeholder without an argument is dropped.
std::string Format(std::string_view text, std::initializer_list<std::string_view> arguments);
std::string Format(std::string_view text, const std::vector<std::string>& arguments);

// The state behind the functions below: folders, current language, built-in catalogues
// and the cache of built catalogues, which never change once built.
class Translations {
 public:
  // Keeps the folders and takes the language from the user folder's "settings.toml".
  void Init(const std::filesystem::path& user, const std::filesystem::path& program_folder,
            const std::filesystem::path& source);
  const std::string& Language() const { return code_; }
  void SetLanguage(const std::string& code);
  void AddEmbeddedCatalogue(const std::string& code, const char* text);
  const Catalogue& ActiveCatalogue();
  const char* Translate(const char* message);
  const char* TranslateInContext(const char* context, const char* message);

 private:
  std::mutex mutex_;
  std::filesystem::path folders_[3];  // user, program folder, source
  std::string code_;                  // empty: English
  bool language_set_ = false;
  std::map<std::string, const char*> embedded_;
  std::map<std::string, Catalogue> cache_;
  const Catalogue english_;
};

// The process's translation state; the built-in catalogues are registered when it is made.
Translations& ProcessTranslations();

void InitTranslations(const std::filesystem::path& user, const std::filesystem::path& program_folder,
                      const std::filesystem::path& source);
const std::string& Language();
void SetLanguage(const std::string& code);
void AddEmbeddedCatalogue(const std::string& code, const char* text);
const Catalogue& ActiveCatalogue();
const char* Translate(const char* message);
// Marks a message for the catalogue where it is written down; it is translated where it is shown
// (the build tools' names, which the command line prints in English).
constexpr const char* MarkForTranslation(const char* message) { return message; }
const char* TranslateInContext(const char* context, const char* message);

// The built-in catalogue text of a code, or null.
const char* BuiltInCatalogue(const std::string& code);
