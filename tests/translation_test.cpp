/*
 * Tests the translation layer. They cover `Format`'s numbered placeholders, `ParsePo` turning
 * gettext PO text into a `Catalogue`, and the check that drops a translation whose printf
 * conversions or `{n}` placeholders differ from its message. They also cover reading the language
 * code from `settings.toml`, picking `.po` files from the user, program and source folders,
 * built-in catalogues, and caching and sharing a built catalogue across threads. `Translations`
 * objects are used on their own, while the free functions (`Translate`, `SetLanguage`,
 * `InitTranslations`) act on one process-wide state. Each test that changes that state sets the
 * language back before it ends.
 */
#include "translation.h"

#include <cstdio>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "environment.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

// Feeds the text through a string stream into a fresh catalogue and returns it by value, so tests
// can compare whole catalogues with == as well as look up single keys.
Catalogue Parse(const std::string& text) {
  Catalogue catalogue;
  std::istringstream in(text);
  ParsePo(in, catalogue);
  return catalogue;
}

void WriteFile(const fs::path& file, const std::string& bytes) {
  // Makes the parent folders, such as "languages", first, so a test can write a file into a folder
  // tree that does not exist yet.
  fs::create_directories(file.parent_path());
  WriteFileBytes(file, bytes);
}

// A literal's bytes, NULs included.
template <size_t N>
std::string Bytes(const char (&literal)[N]) {
  // The literal's array holds N bytes including its terminating NUL. Taking N - 1 bytes with an
  // explicit length keeps embedded NULs that the const char* constructor would stop at. For
  // example, Bytes("a\0b") has 3 bytes, not 1.
  return std::string(literal, N - 1);
}

std::string Entry(const std::string& message, const std::string& translation) {
  // Builds one PO entry followed by a blank line. Both strings go in verbatim, so callers pass
  // text already escaped for PO.
  return "msgid \"" + message + "\"\nmsgstr \"" + translation + "\"\n\n";
}

// A game folder's three folders, each possibly holding "languages".
struct Folders3 {
  // The three paths below are default member initializers that use dir, so dir must stay declared
  // first to be built before them.
  TempDir dir;
  fs::path user = dir / L"user";
  fs::path program = dir / L"program";
  fs::path source = dir / L"source";
};

}  // namespace

// ---- Format ----

struct FormatCase {
  const char* text;
  std::vector<std::string> arguments;
  const char* expected;
};

class FormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatTest, FillsPlaceholders) {
  const FormatCase& c = GetParam();
  // Each case is traced through Format with its argument list, and the whole result string is
  // compared.
  EXPECT_EQ(Format(c.text, c.arguments), c.expected);
}

// The cases pin these rules. Indexes may come in any order and repeat. An index past the arguments
// becomes empty ("{2}" with one argument gives "[]"). Only a single digit 0 to 9 between braces is
// a placeholder, so "{12}", "{a}" and an unclosed "{0" stay as written. Doubled braces are not an
// escape ("{{0}}" gives "{v}"). Argument text is not scanned again. UTF-8 bytes and backslashes
// pass through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatTest,
    ::testing::Values(FormatCase{"{1} before {0}", {"a", "b"}, "b before a"},
                      FormatCase{"gone: [{2}]", {"only"}, "gone: []"},
                      FormatCase{"{0}{0} and {0}", {"x"}, "xx and x"},
                      FormatCase{"unused", {"a", "b"}, "unused"},
                      FormatCase{"{a} {12} {0", {"z"}, "{a} {12} {0"},
                      FormatCase{"ends in {", {}, "ends in {"},
                      FormatCase{"{9}/{0}", {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}, "9/0"},
                      FormatCase{"{{0}}", {"v"}, "{v}"},
                      FormatCase{"args keep {0}", {"{1}"}, "args keep {1}"},
                      FormatCase{"C:\\{0}\\\xC3\xA9", {"\xE6\x97\xA5"}, "C:\\\xE6\x97\xA5\\\xC3\xA9"}));

TEST(Format, InitializerListForm) {
  const std::string folder = "D:\\Games";
  // The braced list builds the argument vector in place, mixing a std::string with a literal.
  EXPECT_EQ(Format("{0} has {1} GB", {folder, "12.5"}), "D:\\Games has 12.5 GB");
}

// ---- ParsePo ----

TEST(ParsePo, ReadsEntriesContextsEscapesAndContinuations) {
  // One PO text exercises most of the syntax. Comment lines and the header entry (empty msgid) are
  // skipped, and a fuzzy entry is still read. Continuation lines join with no separator, and
  // escapes are decoded. An empty msgstr and "#~" obsolete lines add nothing, which leaves 4
  // entries.
  const Catalogue catalogue = Parse(
      "# translator comment\n"
      "msgid \"\"\n"
      "msgstr \"\"\n"
      "\"Project-Id-Version: Tolvarin\\n\"\n"
      "\"Language: pt_BR\\n\"\n"
      "\n"
      "#. a note\n"
      "#: launcher/app.cpp:12\n"
      "#, fuzzy\n"
      "msgid \"Next\"\n"
      "msgstr \"Pr\xC3\xB3ximo\"\n"
      "\n"
      "msgctxt \"button\"\n"
      "msgid \"Next\"\n"
      "msgstr \"Avan\xC3\xA7""ar\"\n"
      "\n"
      "msgid \"\"\n"
      "\"A long text \"\n"
      "\"on two lines.\"\n"
      "msgstr \"\"\n"
      "\"Um texto longo \"\n"
      "\"em duas linhas.\"\n"
      "\n"
      "msgid \"Say \\\"hi\\\"\\n\\tC:\\\\x\"\n"
      "msgstr \"Diga \\\"oi\\\"\\n\\tC:\\\\x\"\n"
      "\n"
      "msgid \"Untranslated\"\n"
      "msgstr \"\"\n"
      "\n"
      "#~ msgid \"Old\"\n"
      "#~ msgstr \"Velho\"\n");
  EXPECT_EQ(catalogue.size(), 4u);
  EXPECT_EQ(catalogue.at("Next"), "Pr\xC3\xB3ximo");  // fuzzy entries count
  // A context entry's key is the context, byte 0x04, then the message, so it never collides with
  // the bare "Next" entry.
  EXPECT_EQ(catalogue.at(std::string("button\x04Next")), "Avan\xC3\xA7""ar");
  EXPECT_EQ(catalogue.at("A long text on two lines."), "Um texto longo em duas linhas.");
  EXPECT_EQ(catalogue.at("Say \"hi\"\n\tC:\\x"), "Diga \"oi\"\n\tC:\\x");
  EXPECT_FALSE(catalogue.contains(""));              // header
  EXPECT_FALSE(catalogue.contains("Untranslated"));  // empty msgstr
  EXPECT_FALSE(catalogue.contains("Old"));           // obsolete
}

TEST(ParsePo, CarriageReturnLineEndsReadAlike) {
  const std::string text =
      "msgid \"One\"\nmsgstr \"Um\"\n\n#, fuzzy\nmsgid \"\"\n\"Two \"\n\"words\"\nmsgstr \"Duas \"\n\"palavras\"\n";
  std::string crlf;
  // Replaces every "\n" with "\r\n", including the line ends inside the continuation lines, so
  // both line-end styles must give equal catalogues.
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(Parse(crlf), Parse(text));
  EXPECT_EQ(Parse(crlf).at("Two words"), "Duas palavras");
}

TEST(ParsePo, LaterEntryReplacesEarlierAndEntriesNeedNoBlankLine) {
  // "Back" is defined twice. The second one, introduced by a "#:" comment rather than a blank
  // line, replaces the first, leaving 2 keys.
  const Catalogue catalogue = Parse(
      "msgid \"Back\"\nmsgstr \"Voltar\"\n"
      "msgid \"Quit\"\nmsgstr \"Sair\"\n"
      "#: x.cpp:1\n"
      "msgid \"Back\"\nmsgstr \"Anterior\"\n");
  EXPECT_EQ(catalogue.size(), 2u);
  EXPECT_EQ(catalogue.at("Back"), "Anterior");
  EXPECT_EQ(catalogue.at("Quit"), "Sair");
}

TEST(ParsePo, PluralEntryKeepsItsFirstForm) {
  // The key is the singular msgid alone: the continuation under msgid_plural is not appended to
  // it. Only msgstr[0] is kept, without the continuation under msgstr[1].
  const Catalogue catalogue = Parse(
      "msgid \"one file\"\n"
      "msgid_plural \"many files\"\n"
      "\"(continued)\"\n"
      "msgstr[0] \"um arquivo\"\n"
      "msgstr[1] \"muitos arquivos\"\n"
      "\"(continua)\"\n");
  EXPECT_EQ(catalogue.size(), 1u);
  EXPECT_EQ(catalogue.at("one file"), "um arquivo");
}

struct DamagedCase {
  const char* name;
  std::string text;
  Catalogue expected;
};

// Prints only the case name so gtest's output for a failure does not dump raw or binary test
// bytes.
void PrintTo(const DamagedCase& c, std::ostream* out) { *out << c.name; }

class DamagedPoTest : public ::testing::TestWithParam<DamagedCase> {};

// Each damaged input must neither fail nor leak bad entries: the catalogue must equal the expected
// one exactly.
TEST_P(DamagedPoTest, GivesSaneResult) { EXPECT_EQ(Parse(GetParam().text), GetParam().expected); }

// A quote missing on either side yields no entry. A backslash right before the closing quote stays
// a literal backslash ("a\\" maps to "b\\"). Stray continuations, a msgstr with no msgid, and an
// entry cut off after "msgstr" are dropped, while whole entries around them survive. A
// continuation after an unknown keyword is not appended to the previous msgstr.
INSTANTIATE_TEST_SUITE_P(
    Inputs, DamagedPoTest,
    ::testing::Values(
        DamagedCase{"Empty", "", {}},
        DamagedCase{"NoQuotes", "msgid Next\nmsgstr Proximo\n", {}},
        DamagedCase{"OneQuote", "msgid \"Next\nmsgstr \"Proximo\n", {}},
        DamagedCase{"BackslashBeforeClosingQuote", "msgid \"a\\\"\nmsgstr \"b\\\"\n", {{"a\\", "b\\"}}},
        DamagedCase{"ContinuationWithoutEntry", "\"stray\"\n\"lines\"\nmsgid \"x\"\nmsgstr \"y\"\n", {{"x", "y"}}},
        DamagedCase{"TranslationWithoutMessage", "msgstr \"orphan\"\n\nmsgid \"k\"\nmsgstr \"v\"\n", {{"k", "v"}}},
        DamagedCase{"TruncatedInEntry", "msgid \"k\"\nmsgstr \"v\"\n\nmsgid \"cut\"\nmsgstr", {{"k", "v"}}},
        DamagedCase{"NulAndBinaryBytes",
                    Bytes("msgid \"a\"\nmsgstr \"b\"\n\n\x00\xff\xfe msgid\x01\n\"\x80\"\nmsgstr \"\x00\"\n"),
                    {{"a", "b"}}},
        DamagedCase{"UnknownKeywordDropsContinuation",
                    "msgid \"k\"\nmsgstr \"v\"\nfoo \"bar\"\n\"more\"\n",
                    {{"k", "v"}}}));

TEST(ParsePo, SurvivesRandomBytes) {
  std::string noise;
  unsigned seed = 12345;
  const char alphabet[] = "msgidstrctx_[]0#~,\"\\\r\n {}%.1f \x04\xc3";
  // Builds 200000 bytes from PO syntax characters, so the parser meets many half-formed keywords,
  // quotes and escapes.
  for (int i = 0; i < 200000; ++i) {
    // A linear congruential step from a fixed seed, so the noise is the same on every run and a
    // failure can be repeated.
    seed = seed * 1103515245u + 12345u;
    // sizeof - 1 leaves out the array's terminating NUL, so only the listed characters are picked.
    noise += alphabet[(seed >> 16) % (sizeof(alphabet) - 1)];
  }
  Catalogue catalogue;
  std::istringstream in(noise);
  ParsePo(in, catalogue);
  // Beyond not crashing, the parser must never store an empty key or an empty translation,
  // whatever the input.
  for (const auto& [key, value] : catalogue) EXPECT_FALSE(key.empty() || value.empty());
}

// ---- Translations read from another source must keep the message's formats ----

struct FitCase {
  const char* message;
  const char* translation;
  bool kept;
};

void PrintTo(const FitCase& c, std::ostream* out) { *out << c.message << " -> " << c.translation; }

class FormatFitTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(FormatFitTest, KeepsOnlyMatchingFormats) {
  const FitCase& c = GetParam();
  // Parses a single entry. The entry is kept only if its translation passes the format check
  // against its message.
  const Catalogue catalogue = Parse(Entry(c.message, c.translation));
  EXPECT_EQ(catalogue.contains(c.message), c.kept);
}

// printf rules: precision may differ, and %d and %i count as the same. A length modifier (%ld),
// %S, %n, positional "%2$d" and "*" widths are rejected, as are missing or extra conversions.
// "100% feito" fails because "% f" reads as a space flag plus a conversion. Placeholder rules:
// order may change and an index may repeat, but the set of indexes must match. "{x}" and "%%" are
// no placeholders, so "Plain" keeps its translation.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatFitTest,
    ::testing::Values(FitCase{"%.1f GB free", "%.1f GB livres", true},
                      FitCase{"%.1f GB free", "livres: %.2f GB", true},  // precision is harmless
                      FitCase{"%.1f GB free", "%s GB livres", false},
                      FitCase{"%.1f GB free", "GB livres", false},
                      FitCase{"%s on %s", "%s em %s %s", false},
                      FitCase{"%.0f GB of %.1f GB", "%.1f GB de %.0f GB", true},
                      FitCase{"%d files", "%i arquivos", true},
                      FitCase{"%d files", "%ld arquivos", false},
                      FitCase{"%s", "%S", false},
                      FitCase{"%s", "%n%s", false},
                      FitCase{"%s and %d", "%2$d e %1$s", false},  // positions: not for this printf
                      FitCase{"%*d", "%d", false},
                      FitCase{"100%% done", "100%% feito", true},
                      FitCase{"100%% done", "100% feito", false},  // "% f" is a conversion
                      FitCase{"Copy {0} to {1}", "Copiar para {1} de {0}", true},
                      FitCase{"Copy {0} to {1}", "Copiar {0}", false},
                      FitCase{"Copy {0}", "Copiar {0} {1}", false},
                      FitCase{"Copy {0}", "Copiar {0} e {0}", true},
                      FitCase{"Plain", "Simples {x} %%", true}));

// A catalogue someone else wrote, loaded from the user's "languages" folder: wrong conversions
// would make snprintf read arguments that were never passed.
TEST(Translations, HostileCatalogueKeepsTheEnglishFormats) {
  Folders3 f;
  WriteFile(f.user / L"languages/xx.po",
            Entry("Not enough free space: %.1f GB are free.", "Sem espa\xC3\xA7o: %s GB %s %n") +
                Entry("{0} isn't empty.", "{1} n\xC3\xA3o est\xC3\xA1 vazia.") +
                Entry("Extracting %s (%d files)", "Extraindo %s (%d arquivos)"));
  Translations t;
  t.Init(f.user, f.program, f.source);
  t.SetLanguage("xx");

  const char* space = "Not enough free space: %.1f GB are free.";
  // EXPECT_EQ on const char* compares pointers. A rejected translation makes Translate hand back
  // the caller's own pointer, not a copy.
  EXPECT_EQ(t.Translate(space), space);
  char buffer[200];
  // The English format is used, so the one double argument matches its single %.1f.
  std::snprintf(buffer, sizeof(buffer), t.Translate(space), 2.5);
  EXPECT_STREQ(buffer, "Not enough free space: 2.5 GB are free.");

  const char* folder = "{0} isn't empty.";
  // The translation using only {1} was dropped, so {0} is still filled from the first argument.
  EXPECT_EQ(Format(t.Translate(folder), {"D:\\Q"}), "D:\\Q isn't empty.");

  std::snprintf(buffer, sizeof(buffer), t.Translate("Extracting %s (%d files)"), "disc", 12);
  EXPECT_STREQ(buffer, "Extraindo disc (12 arquivos)");
}

// ---- settings.toml ----

struct SettingsCase {
  const char* name;
  // Using "-" lets a case mean "no file" while an empty string still means an empty file.
  std::string file;  // settings.toml's bytes; "-" for no file
  const char* code;
};

void PrintTo(const SettingsCase& c, std::ostream* out) { *out << c.name; }

class SettingsTest : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(SettingsTest, GivesLanguageCode) {
  const SettingsCase& c = GetParam();
  Folders3 f;
  fs::create_directories(f.user);
  if (c.file != "-") WriteFileBytes(f.user / L"settings.toml", c.file);
  Translations t;
  t.Init(f.user, f.program, f.source);
  // Init reads the code from the user folder's settings.toml alone. An empty code means English.
  EXPECT_EQ(t.Language(), c.code);
}

// Lower-case region codes are normalised ("pt-br" to "pt_BR", "fr-ca" to "fr_CA"), while "PT-BR"
// is kept as written. English variants give "" and "no" gives "nb". Only double-quoted values
// count, and later lines are tried. Sections are ignored, and a key that begins with text_language
// counts. The first value found wins. A byte order mark hides a key on the first line. Codes with
// slashes, backslashes, blanks, drive letters or an empty region give "".
INSTANTIATE_TEST_SUITE_P(
    Files, SettingsTest,
    ::testing::Values(
        SettingsCase{"NoFile", "-", ""},
        SettingsCase{"PtBrNormalised", "text_language = \"pt-br\"\n", "pt_BR"},
        SettingsCase{"UpperCaseLeftAsIs", "text_language = \"PT-BR\"\n", "PT-BR"},
        SettingsCase{"CodeAsWritten", "text_language = \"pt_BR\"\n", "pt_BR"},
        SettingsCase{"EnglishVariants", "text_language = \"en-gb\"\n", ""},
        SettingsCase{"FrCa", "text_language = \"fr-ca\"\n", "fr_CA"},
        SettingsCase{"Norwegian", "text_language = \"no\"\n", "nb"},
        SettingsCase{"SingleQuotesAreNoValue", "text_language = 'de'\ntext_language = \"it\"\n", "it"},
        SettingsCase{"BlanksNoSpacesAndComment", "  \t\n\t  text_language=\"es\" # Spanish\r\n", "es"},
        SettingsCase{"UnderSection", "[ui]\nscale = 1\n[text]\ntext_language = \"nl\"\n", "nl"},
        SettingsCase{"CommentedOut", "# text_language = \"de\"\n", ""},
        SettingsCase{"LongerKeyCounts", "text_language_override = \"sv\"\n", "sv"},
        SettingsCase{"FirstValueWins", "text_language = \"da\"\ntext_language = \"fi\"\n", "da"},
        SettingsCase{"MissingEqualsSkipped", "text_language \"de\"\ntext_language = \"pl\"\n", "pl"},
        SettingsCase{"ByteOrderMarkHidesFirstLine", "\xEF\xBB\xBFtext_language = \"de\"\n", ""},
        SettingsCase{"RegionWithDigits", "text_language = \"es_419\"\n", "es_419"},
        // A code becomes part of a file name: anything but a well-formed code means English.
        SettingsCase{"ParentFolders", "text_language = \"..\\\\..\\\\x\"\n", ""},
        SettingsCase{"DrivePath", "text_language = \"C:\\\\x\"\n", ""},
        SettingsCase{"SlashPath", "text_language = \"../../evil\"\n", ""},
        SettingsCase{"Blank", "text_language = \"pt BR\"\n", ""},
        SettingsCase{"EmptyRegion", "text_language = \"pt_\"\n", ""}));

// Settings first: the ill-formed code gives English, so user\evil.po is never read.
TEST(Translations, IllFormedCodeNeverReachesAFileName) {
  Folders3 f;
  // ..\evil.po seen from user\languages is user\evil.po.
  WriteFile(f.user / L"evil.po", Entry("Quit", "Hacked"));
  WriteFile(f.user / L"settings.toml", "text_language = \"..\\\\evil\"\n");
  Translations t;
  t.Init(f.user, f.program, f.source);
  EXPECT_EQ(t.Language(), "");
  EXPECT_STREQ(t.Translate("Quit"), "Quit");
  // A code set by the window is used as it stands, but still opens no file outside "languages".
  t.SetLanguage("..\\evil");
  EXPECT_STREQ(t.Translate("Quit"), "Quit");
  t.SetLanguage("../evil");
  EXPECT_STREQ(t.Translate("Quit"), "Quit");
}

// ---- Catalogue files ----

TEST(Translations, RegionFileAfterBareLanguageFileAndItsEntriesWin) {
  // With code fr_CA, the bare fr.po is read first and fr_CA.po after it, each from whichever
  // folder has it. fr_CA's "Back" replaces fr's, and "Quit" comes from fr.po alone.
  Folders3 f;
  WriteFile(f.user / L"languages/fr.po", Entry("Quit", "Quitter") + Entry("Back", "Retour"));
  WriteFile(f.source / L"languages/fr_CA.po", Entry("Back", "Pr\xC3\xA9\x63\xC3\xA9\x64\x65nt"));
  WriteFile(f.user / L"settings.toml", "text_language = \"fr-ca\"\n");
  Translations t;
  t.Init(f.user, f.program, f.source);
  ASSERT_EQ(t.Language(), "fr_CA");
  EXPECT_STREQ(t.Translate("Quit"), "Quitter");
  EXPECT_STREQ(t.Translate("Back"), "Pr\xC3\xA9\x63\xC3\xA9\x64\x65nt");
  EXPECT_STREQ(t.Translate("Next"), "Next");
}

// Folders are tried in the order user, program, source, and only the first de.po found is read.
// The source copy's "Next" is therefore never seen.
TEST(Translations, FirstFolderThatHasTheFileIsTaken) {
  Folders3 f;
  WriteFile(f.program / L"languages/de.po", Entry("Quit", "Beenden (program)") + Entry("Back", "Zur\xC3\xBC\x63k"));
  WriteFile(f.source / L"languages/de.po", Entry("Quit", "Beenden (source)") + Entry("Next", "Weiter"));
  Translations t;
  t.Init(f.user, f.program, f.source);
  t.SetLanguage("de");
  EXPECT_STREQ(t.Translate("Quit"), "Beenden (program)");
  EXPECT_STREQ(t.Translate("Back"), "Zur\xC3\xBC\x63k");
  EXPECT_STREQ(t.Translate("Next"), "Next");  // only one file per name is read

  Folders3 g;
  // Here the user folder also has de.po, and it is taken ahead of the program folder's copy.
  WriteFile(g.user / L"languages/de.po", Entry("Quit", "Beenden (user)"));
  WriteFile(g.program / L"languages/de.po", Entry("Quit", "Beenden (program)"));
  Translations u;
  u.Init(g.user, g.program, g.source);
  u.SetLanguage("de");
  EXPECT_STREQ(u.Translate("Quit"), "Beenden (user)");
}

TEST(Translations, BuiltInCatalogueHidesFiles) {
  Folders3 f;
  WriteFile(f.user / L"languages/pt_BR.po", Entry("Quit", "Sair (arquivo)"));
  WriteFile(f.user / L"languages/pt.po", Entry("Back", "Voltar (arquivo)"));
  static const char kBuiltIn[] = "msgid \"Quit\"\nmsgstr \"Sair\"\n";
  Translations t;
  t.Init(f.user, f.program, f.source);
  // With an embedded pt_BR catalogue, neither pt_BR.po nor the bare pt.po is read, so "Back" stays
  // English.
  t.AddEmbeddedCatalogue("pt_BR", kBuiltIn);
  t.SetLanguage("pt_BR");
  EXPECT_STREQ(t.Translate("Quit"), "Sair");
  EXPECT_STREQ(t.Translate("Back"), "Back");
}

TEST(Translations, LaterRegistrationReplacesButNeverRebuilds) {
  static const char kFirst[] = "msgid \"Quit\"\nmsgstr \"Sair\"\n";
  static const char kSecond[] = "msgid \"Quit\"\nmsgstr \"Fechar\"\n";
  Translations t;
  // A second registration for the same code replaces the first as long as no catalogue has been
  // built for it yet.
  t.AddEmbeddedCatalogue("pt_BR", kFirst);
  t.AddEmbeddedCatalogue("pt_BR", kSecond);
  t.SetLanguage("pt_BR");
  EXPECT_STREQ(t.Translate("Quit"), "Fechar");
  t.AddEmbeddedCatalogue("pt_BR", kFirst);  // the catalogue is built already and stays
  EXPECT_STREQ(t.Translate("Quit"), "Fechar");
}

// A code's catalogue is built on its first lookup and reused for the rest of the object's life. A
// file added after that is not seen. A deleted file does not matter: switching away and back
// returns the same pointer as before.
TEST(Translations, CatalogueIsBuiltOnceAndCached) {
  Folders3 f;
  Translations t;
  t.Init(f.user, f.program, f.source);
  t.SetLanguage("it");
  EXPECT_STREQ(t.Translate("Quit"), "Quit");
  WriteFile(f.user / L"languages/it.po", Entry("Quit", "Esci"));
  EXPECT_STREQ(t.Translate("Quit"), "Quit");  // added too late for this run

  WriteFile(f.user / L"languages/es.po", Entry("Quit", "Salir"));
  t.SetLanguage("es");
  const char* spanish = t.Translate("Quit");
  EXPECT_STREQ(spanish, "Salir");
  t.SetLanguage("");
  EXPECT_STREQ(t.Translate("Quit"), "Quit");
  fs::remove(f.user / L"languages/es.po");
  t.SetLanguage("es");
  EXPECT_EQ(t.Translate("Quit"), spanish);  // the same text, still valid
}

TEST(Translations, ContextEntriesAreSeparate) {
  Translations t;
  static const char kText[] =
      "msgid \"Open\"\nmsgstr \"Abrir\"\n\nmsgctxt \"file\"\nmsgid \"Open\"\nmsgstr \"Abrir arquivo\"\n";
  t.AddEmbeddedCatalogue("pt_BR", kText);
  t.SetLanguage("pt_BR");
  EXPECT_STREQ(t.Translate("Open"), "Abrir");
  // A context lookup uses the context key, and the bare "Open" entry answers only the plain
  // lookup.
  EXPECT_STREQ(t.TranslateInContext("file", "Open"), "Abrir arquivo");
  const char* other = "Open";
  // An unknown context falls back to the caller's pointer, not to the context-free translation.
  EXPECT_EQ(t.TranslateInContext("door", other), other);
}

TEST(Translations, EnglishBeforeALanguageIsSet) {
  Translations t;
  static const char kText[] = "msgid \"Quit\"\nmsgstr \"Sair\"\n";
  // An empty code always means English, even with a catalogue registered for it.
  t.AddEmbeddedCatalogue("", kText);  // even a catalogue for the empty code is never used
  const char* message = "Quit";
  EXPECT_EQ(t.Translate(message), message);
  t.SetLanguage("");
  EXPECT_EQ(t.Translate(message), message);
  EXPECT_EQ(t.TranslateInContext("x", message), message);
}

// ---- The process's state and the built-in catalogue ----

TEST(ProcessTranslations, TranslateBeforeInitReturnsTheSamePointer) {
  const char* message = "Set up everything";
  // With no language set, the process-wide Translate returns the caller's pointer unchanged.
  EXPECT_EQ(Translate(message), message);
  EXPECT_EQ(Language(), "");
}

TEST(ProcessTranslations, BuiltInPortugueseIsRegisteredAtStart) {
  // With the built-in catalogue registered, a pt_BR.po file is never read.
  Folders3 f;
  WriteFile(f.user / L"languages/pt_BR.po", Entry("Only in the file", "S\xC3\xB3 no arquivo"));
  WriteFile(f.user / L"settings.toml", "[ui]\ntext_language = \"pt-br\"\n");
  // Init reads "pt-br" from the settings file under a section and normalises it. Because pt_BR has
  // a built-in catalogue, the file's extra entry is never loaded, and the active catalogue equals
  // the built-in one parsed alone.
  InitTranslations(f.user, f.program, f.source);
  ASSERT_EQ(Language(), "pt_BR");
  EXPECT_STREQ(Translate("Only in the file"), "Only in the file");
  Catalogue built_in = Parse(BuiltInCatalogue("pt_BR"));
  EXPECT_EQ(ActiveCatalogue(), built_in);
  // Resets the language so the process-wide state is English again for later tests.
  SetLanguage("");  // the process's state stays as the other tests expect it
}

// Every entry of the built-in catalogue has a translation that fits its message (its printf
// conversions and placeholders), so none is lost when it loads.
TEST(ProcessTranslations, BuiltInCatalogueLoadsEveryEntry) {
  // Counts lines that start with "msgid " (rfind at position 0 is a prefix test, and msgid_plural
  // lines do not match). Minus one for the header's empty msgid, that is the number of entries.
  // Parse must keep all of them, so none fails the format check. A code with no built-in text
  // gives nullptr.
  const char* text = BuiltInCatalogue("pt_BR");
  ASSERT_NE(text, nullptr);
  const std::string po = text;
  EXPECT_NE(po.find("\"Language: pt_BR\\n\""), std::string::npos);
  EXPECT_NE(po.find("\"Content-Type: text/plain; charset=UTF-8\\n\""), std::string::npos);
  size_t entries = 0;  // entries other than the header, counted by their msgid lines
  for (const auto& line : SplitLines(po))
    if (line.rfind("msgid ", 0) == 0) ++entries;
  ASSERT_GE(entries, 1u);
  EXPECT_EQ(Parse(po).size(), entries - 1);
  EXPECT_EQ(BuiltInCatalogue("fr_CA"), nullptr);
}

TEST(ProcessTranslations, SetLanguageTakesTheCodeAsItStands) {
  // SetLanguage applies no normalisation, unlike the settings reader.
  const std::string before = Language();
  SetLanguage("pt-br");
  EXPECT_EQ(Language(), "pt-br");
  SetLanguage("pt_BR");
  EXPECT_EQ(Language(), "pt_BR");
  SetLanguage(before);  // the process's state stays as the other tests expect it
}

TEST(Translations, ThreadsAskingForANewCodeShareOneFinishedCatalogue) {
  Folders3 f;
  std::string po;
  // 2000 entries make the first build of the catalogue take long enough for the threads to overlap
  // while it runs.
  for (int i = 0; i < 2000; ++i) po += Entry("Message " + std::to_string(i), "Mensagem " + std::to_string(i));
  WriteFile(f.user / L"languages/pt.po", po);
  Translations t;
  t.Init(f.user, f.program, f.source);
  t.SetLanguage("pt");
  std::vector<const char*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] { seen[i] = t.Translate("Message 1999"); });
  for (auto& thread : threads) thread.join();
  // Every thread must get the same pointer, so all of them used one catalogue, built once and
  // complete, with all 2000 entries.
  for (const char* text : seen) {
    EXPECT_STREQ(text, "Mensagem 1999");
    EXPECT_EQ(text, seen[0]);
  }
  EXPECT_EQ(t.ActiveCatalogue().size(), 2000u);
}
