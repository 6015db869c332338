/*
 * Draws the install wizard's pages with ImGui. Each public function takes a record the window
 * fills, draws one frame of its page and returns the WizardAction of the button pressed, or None.
 * Every page opens with BeginPageBody and closes with EndPage, except the first page:
 * DrawStartRows opens it and DrawStartOptions closes it, so the two must be called in that order
 * in one frame. Text fields and ticks are edited in place through the references in
 * WizardStartFields or through show_details. DrawFailure draws the failure from inside
 * DrawInstallingPage and closes the page itself.
 */
#include "installer_wizard_pages.h"

#include <imgui.h>

#include <algorithm>

#include "folders.h"
#include "installer_page.h"
#include "installer_report.h"
#include "installer_rules.h"
#include "installer_state.h"
#include "installer_views.h"
#include "translation.h"

namespace {

// A page's heading in the bold font.
void Heading(ImFont* bold, const char* text) {
  ImGui::PushFont(bold, 0);
  ImGui::TextUnformatted(text);
  ImGui::PopFont();
}

// One labelled path field with a "Browse..." button; true when that was pressed. An edit clears
// error.
bool DrawPathRow(const char* label, std::string& value, DialogKind kind, std::string& error) {
  // The text field takes the row's width less the button's own width and one item spacing, so both
  // fit on one line.
  const float browse_width = ImGui::CalcTextSize(Translate("Browse...")).x + ImGui::GetStyle().FramePadding.x * 2;
  ImGui::TextUnformatted(label);
  ImGui::SetNextItemWidth(-(browse_width + ImGui::GetStyle().ItemSpacing.x));
  char buffer[1024];
  // ImGui edits a fixed char buffer: at most 1023 bytes of value are copied in, and value is
  // replaced from the buffer only on a frame where the text changed.
  const size_t length = std::min(value.size(), sizeof(buffer) - 1);
  value.copy(buffer, length);
  buffer[length] = '\0';
  // All three rows use the same "##path" and "Browse..." labels; the dialog kind as ID scope keeps
  // their widget IDs apart.
  ImGui::PushID(kind);
  if (ImGui::InputText("##path", buffer, sizeof(buffer))) {
    value = buffer;
    error.clear();
  }
  ImGui::SameLine();
  const bool browse = ImGui::Button(Translate("Browse..."));
  ImGui::PopID();
  return browse;
}

// The notice of a copy installed elsewhere, found through its Apps-list entry.
WizardAction DrawInstalledNotice(const WizardStartPage& page) {
  // No registered folder means no notice and no action.
  if (page.registered_folder.empty()) return WizardAction::None;
  ImGui::PushFont(page.bold, 0);
  ImGui::PushStyleColor(ImGuiCol_Text, kSuccessGreen);
  ImGui::TextWrapped("%s", Translate("The game is already installed on this PC."));
  ImGui::PopStyleColor();
  ImGui::PopFont();
  const std::string folder = folders::DisplayPath(page.registered_folder);
  const bool versioned = !page.registered_version.empty();
  // The separator and version are added only when a version is known.
  ImGui::TextDisabled("%s%s%s", folder.c_str(), versioned ? "  -  " : "",
                      versioned ? page.registered_version.c_str() : "");
  DimText(Translate("To play it, update it or uninstall it, open its own Tolvarin (also in the Start menu). Updates "
                    "come from there; this download isn't needed for them."));
  const bool open_installed = ActionButton("Open the installed Tolvarin", true);
  ImGui::Spacing();
  ImGui::Separator();
  ImGui::Spacing();
  DimText(Translate("Or install another copy:"));
  ImGui::Spacing();
  return open_installed ? WizardAction::OpenInstalled : WizardAction::None;
}

// The failure's body and its own action row.
WizardAction DrawFailure(const InstallingPage& page, bool& show_details) {
  ColouredText(kErrorRed, page.failure);
  ImGui::Spacing();
  DimText(Translate("Nothing is lost: the next try carries on where this one stopped. The full output is in the log "
                    "below and in the game folder's user\\logs."));
  ImGui::Spacing();
  if (page.job) DrawJobView(*page.job, page.fonts, show_details);

  BeginPageActions();
  DrawReportBox(page.failure, page.log, page.version);
  // A missing build tool is fixed on the build tools page: the way out leads back there.
  WizardAction action = WizardAction::None;
  // Both labels give TryAgain; only the label follows to_tools.
  if (AccentButton(page.to_tools ? Translate("Back") : Translate("Try again"))) action = WizardAction::TryAgain;
  NoteAction(page.to_tools ? "Back" : "Try again");
  ImGui::SameLine();
  if (ActionButton("Open the game folder")) action = WizardAction::OpenGameFolder;
  // The failure view closes the page itself, so DrawInstallingPage returns its result without
  // calling EndPage.
  EndPage();
  return action;
}

}  // namespace

WizardAction DrawStartRows(const WizardStartPage& page, const WizardStartFields& fields) {
  BeginPageBody("start");
  // A Browse press below, in the same frame, replaces the notice's action.
  WizardAction action = DrawInstalledNotice(page);
  Heading(page.bold, Translate("1. Your disc and where the game goes"));
  DimText(Translate("The game is built on this PC from your own copy of the disc: no game files come with this "
                    "program. The first build takes a while (often 20-60 minutes) and needs about 15 GB of free "
                    "space."));
  ImGui::Spacing();

  if (DrawPathRow(Translate("Disc image (.iso) of Quorrin, Xbox 360"), fields.iso_path, kDialogDiscImage,
                  fields.error))
    action = WizardAction::BrowseDisc;
  ImGui::Spacing();
  if (DrawPathRow(Translate("Install into this folder"), fields.folder_text, kDialogInstallFolder, fields.error))
    action = WizardAction::BrowseFolder;
  // No EndPage here; DrawStartOptions closes the page.
  return action;
}

WizardAction DrawStartOptions(const WizardStartPage& page, const WizardStartFields& fields) {
  WizardAction action = WizardAction::None;
  const std::string game_text = folders::DisplayPath(page.game_folder);
  // An existing game takes precedence over an unfinished install when both flags are set; with
  // neither, only the destination is shown.
  if (page.existing_game) {
    ImGui::PushStyleColor(ImGuiCol_Text, kSuccessGreen);
    ImGui::TextWrapped(Translate("A game that was set up before is in %s: it is used as it is, nothing is built "
                                 "again."),
                       game_text.c_str());
    ImGui::PopStyleColor();
    if (page.disc_files_there) DimText(Translate("Its disc files are there too: no disc image needed."));
  } else if (page.unfinished_install) {
    ImGui::TextWrapped(Translate("An unfinished install is in %s: it carries on from where it stopped."),
                       game_text.c_str());
    if (page.disc_files_there) DimText(Translate("Its disc files are there too: no disc image needed."));
  } else {
    ImGui::TextDisabled(Translate("The game goes into %s"), game_text.c_str());
  }

  ImGui::Spacing();
  ImGui::Checkbox(Translate("A shortcut on the desktop"), &fields.desktop_shortcut);
  ImGui::Checkbox(Translate("Copy saves and settings from an older version"), &fields.copy_older);
  // The older-version row appears only while its tick is on; the folder text is kept when the tick
  // is cleared.
  if (fields.copy_older) {
    ImGui::Indent();
    DimText(Translate("Pick the older version's folder (the one with \"Tolvarin\" and the user folder in it). Its "
                      "files are copied, never moved."));
    if (DrawPathRow(Translate("Older version"), fields.older_folder, kDialogOlderFolder, fields.error))
      action = WizardAction::BrowseOlder;
    ImGui::Unindent();
  }

  BeginPageActions();
  // The error line sits in the action row, above Next.
  if (!fields.error.empty()) {
    ColouredText(kErrorRed, fields.error);
  }
  // Next's width is 160 scaled by the DPI font scale, so it keeps its size on high-DPI screens.
  if (ActionButton("Next", true, ImVec2(160 * ImGui::GetStyle().FontScaleDpi, 0))) action = WizardAction::Next;
  EndPage();
  return action;
}

WizardAction DrawBuildToolsPage(const ToolsPage& page, bool& show_details) {
  WizardAction action = WizardAction::None;
  BeginPageBody("tools");
  Heading(page.fonts.bold, Translate("2. Build tools"));
  DimText(Translate("Free tools that turn the game's code into a Windows program. Missing ones are installed with "
                    "winget, Windows' own app installer; Windows may ask for your permission for some of them "
                    "(Visual Studio's Build Tools, the Vulkan SDK)."));
  ImGui::Spacing();

  // tools and job are dereferenced unconditionally, so both pointers must be set before the page
  // is drawn.
  const setup::SetupStatus& tools = *page.tools;
  const task_runner::Status& job = *page.job;
  // The table waits for a finished, valid check; until then only "Checking..." shows.
  if (page.checking || !tools.valid)
    ImGui::TextDisabled("%s", Translate("Checking..."));
  else
    DrawToolTable(tools);
  // An idle job has nothing to show yet, so its view appears only once a tools install has
  // started.
  if (job.state != task_runner::State::Idle) {
    ImGui::Spacing();
    DrawJobView(job, page.fonts, show_details);
  }

  BeginPageActions();
  if (!page.error.empty()) {
    ColouredText(kErrorRed, page.error);
    // The App Installer button shows only with an error and a missing winget.
    if (page.winget_missing && ImGui::Button(Translate("Download App Installer (from Microsoft)")))
      action = WizardAction::AppInstaller;
  }
  if (job.state == task_runner::State::Failed) {
    DimText(Translate("If one keeps failing, install it by hand (its name is in the list), then press Check "
                      "again."));
    // The report box gets no version here, unlike the failure on the installing page.
    DrawReportBox(job.error, job.log, "");
  }
  const ToolsButtons buttons = ToolsPageButtons(tools, page.checking, job.state);
  // When buttons.enabled is false, even Back is greyed out.
  ImGui::BeginDisabled(!buttons.enabled);
  if (ActionButton("Back")) action = WizardAction::Back;
  // Next and the install pair never show together; Next wins when ToolsPageButtons allows both.
  if (buttons.next) {
    ImGui::SameLine();
    if (ActionButton("Next: install", true)) action = WizardAction::NextInstall;
  } else if (buttons.install) {
    ImGui::SameLine();
    if (ActionButton("Install the missing tools", true)) action = WizardAction::InstallTools;
    ImGui::SameLine();
    if (ActionButton("Check again")) action = WizardAction::CheckAgain;
  }
  ImGui::EndDisabled();
  EndPage();
  return action;
}

WizardAction DrawInstallingPage(const InstallingPage& page, bool& show_details) {
  const bool failed = page.phase == kPhaseFailed;
  BeginPageBody(failed ? "failure" : "installing");
  Heading(page.fonts.bold, Translate("3. Installing"));
  ImGui::TextDisabled("%s", folders::DisplayPath(page.game_folder).c_str());
  ImGui::Spacing();
  if (failed) return DrawFailure(page, show_details);  // its body goes on, then its own action row
  bool stop = false;
  switch (page.phase) {
    case kPhaseRelease:
      ImGui::TextUnformatted(Translate("Looking for the newest version..."));
      break;
    case kPhaseFiles:
      if (page.job) DrawJobView(*page.job, page.fonts, show_details);
      break;
    case kPhaseSetup:
      if (page.job) {
        if (page.job->state != task_runner::State::Idle)
          DrawJobView(*page.job, page.fonts, show_details);
        else
          ImGui::TextUnformatted(Translate("Checking what's there..."));
        // Stop is offered only while the setup job runs; the files phase and the others have no
        // Stop.
        stop = page.job->state == task_runner::State::Running;
      }
      break;
    case kPhaseRegistering:
      ImGui::TextUnformatted(Translate("Adding the Start menu entries and the Apps list entry..."));
      break;
    // Any other phase draws just the heading, the folder and an empty action row.
    default:
      break;
  }
  WizardAction action = WizardAction::None;
  BeginPageActions();
  if (stop) {
    if (ActionButton("Stop")) action = WizardAction::Stop;
  }
  EndPage();
  return action;
}

WizardAction DrawDonePage(const DonePage& page) {
  WizardAction action = WizardAction::None;
  BeginPageBody("done");
  Heading(page.bold, Translate("Done: Quorrin is installed"));
  ImGui::Spacing();
  DimText(Translate("Start it from the Start menu (\"Quorrin\")"));
  DimText(Translate("Updates and uninstalling: \"Tolvarin\" in the Start menu, or Windows' Installed apps."));
  if (!page.registration_message.empty()) {
    // The registration problem, if any, is shown in amber under the done heading.
    ColouredText(kWarningAmber, page.registration_message);
  }
  BeginPageActions();
  // Play is 200 wide at scale one and grows with the DPI font scale.
  if (ActionButton("Play", true, ImVec2(200 * ImGui::GetStyle().FontScaleDpi, 0))) action = WizardAction::Play;
  ImGui::SameLine();
  if (ActionButton("Open the game folder")) action = WizardAction::OpenGameFolder;
  EndPage();
  return action;
}
