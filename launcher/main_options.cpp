/*
 * Turns the argument list into LaunchOptions and picks the StartMode that runs. ParseLaunchOptions
 * tests each argument first against a table of text-valued prefixes, then against path, number and
 * flag options in a chain; LeadingNumber reads the number part of the screenshot delay, which
 * ScreenshotThresholdNs later turns into nanoseconds. ChooseMode then goes through the modes in a
 * fixed order of priority.
 */
#include "main_options.h"

#include <cstdlib>
#include <limits>

#include "environment.h"

// Takes everything after the prefix's length without looking at the prefix itself; an argument
// equal to its prefix gives an empty value.
std::string OptionValue(const std::string& argument, const std::string& prefix) {
  return argument.substr(prefix.size());
}

namespace {

// rfind from position 0 matches only at the start, so "x--iso=" is not taken; an empty prefix
// matches every text.
bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

std::filesystem::path PathValue(const std::string& text) { return std::filesystem::path(Utf8ToWide(text)); }

// The longest leading decimal number of a text ("2.5s" gives 2.5); 0 when there is none.
double LeadingNumber(const std::string& text) {
  size_t i = 0;
  // At most one sign, and only as the first character.
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  size_t digits_start = i;
  while (i < text.size() && isdigit((unsigned char)text[i])) ++i;
  size_t int_digits = i - digits_start;
  size_t frac_digits = 0;
  // Both ".5" and "5." count as numbers, because a digit on either side of the dot is enough; a
  // lone "." or "-." has no digits and gives 0.
  if (i < text.size() && text[i] == '.') {
    size_t j = i + 1;
    while (j < text.size() && isdigit((unsigned char)text[j])) ++j;
    frac_digits = j - i - 1;
    if (int_digits + frac_digits > 0) i = j;
  }
  if (int_digits + frac_digits == 0) return 0;
  // An exponent is taken only with at least one digit: "2e" stays 2, while "2e3s" gives 2000.
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    size_t j = i + 1;
    if (j < text.size() && (text[j] == '-' || text[j] == '+')) ++j;
    size_t exp_start = j;
    while (j < text.size() && isdigit((unsigned char)text[j])) ++j;
    if (j > exp_start) i = j;
  }
  // strtod sees only the prefix checked above, so trailing text never reaches it; "0x1" stops
  // after "0" and gives 0.
  return std::strtod(text.substr(0, i).c_str(), nullptr);
}

}  // namespace

LaunchOptions ParseLaunchOptions(const std::vector<std::string>& arguments) {
  LaunchOptions options;
  struct Prefixed {
    const char* prefix;
    std::string* text;
  };
  for (const std::string& argument : arguments) {
    // The table points into options, so a match writes straight into its field; the first prefix
    // that matches wins.
    const Prefixed texts[] = {
        {"--update_feed=", &options.update_feed},   {"--iso=", &options.iso},
        {"--install_to=", &options.install_to},     {"--check_install_to=", &options.check_install_to},
    };
    bool taken = false;
    for (const auto& option : texts) {
      if (StartsWith(argument, option.prefix)) {
        *option.text = OptionValue(argument, option.prefix);
        taken = true;
        break;
      }
    }
    if (taken) continue;
    if (StartsWith(argument, "--game_folder=")) {
      options.game_folder = PathValue(OptionValue(argument, "--game_folder="));
    } else if (StartsWith(argument, "--screenshot=")) {
      options.screenshot = OptionValue(argument, "--screenshot=");
    } else if (StartsWith(argument, "--screenshot_after=")) {
      // A text without a leading number gives 0, which ScreenshotThresholdNs treats as no wait.
      options.screenshot_after = LeadingNumber(OptionValue(argument, "--screenshot_after="));
    } else if (argument == "--quiet") {
      options.quiet = true;
    } else if (argument == "--uninstall") {
      options.uninstall = true;
    } else if (argument == "--remove_user") {
      options.remove_user = true;
    } else if (argument == "--after_update") {
      options.after_update = true;
    } else if (argument == "--check_tools") {
      options.check_tools = true;
    } else if (argument == "--install_tools") {
      options.install_tools = true;
    } else if (argument == "--update") {
      options.update = true;
    } else if (argument == "--desktop") {
      options.desktop = true;
    } else if (StartsWith(argument, "--embed_icon=")) {
      options.embed_icon = PathValue(OptionValue(argument, "--embed_icon="));
    } else if (StartsWith(argument, "--ico=")) {
      options.ico = PathValue(OptionValue(argument, "--ico="));
    }
  }
  return options;
}

int64_t ScreenshotThresholdNs(double seconds) {
  // The negated test also catches NaN, as well as zero and negatives; all of them give 0.
  if (!(seconds > 0)) return 0;
  double ns = seconds * 1e9;
  // The largest double below 2^63: anything at or above it is "never" rather than an overflow.
  constexpr double kMax = 9223372036854774784.0;
  // For example, 1e10 seconds is 1e19 ns, which is above kMax and becomes the largest int64_t.
  if (ns >= kMax) return std::numeric_limits<int64_t>::max();
  // The cast truncates: 2.5 seconds gives 2500000000.
  return (int64_t)ns;
}

StartMode ChooseMode(const LaunchOptions& options, bool install_known, bool running_as_temp_copy) {
  // The checks run from the most specific request down; "--embed_icon=" wins even when tools or an
  // install are asked for too.
  if (!options.embed_icon.empty()) return StartMode::EmbedIcon;
  if (options.check_tools || options.install_tools) return StartMode::Tools;
  if (!options.check_install_to.empty()) return StartMode::CheckFolder;
  if (!options.install_to.empty()) return StartMode::Install;
  if (options.update) return StartMode::Update;
  if (options.uninstall && options.quiet) return StartMode::QuietUninstall;
  // Without "--quiet", an uninstall goes to a copy only from the original launcher of a known
  // install; every other case opens the window.
  if (options.uninstall && !running_as_temp_copy && install_known) return StartMode::UninstallCopy;
  return StartMode::Window;
}
