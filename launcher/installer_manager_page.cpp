#include "installer_manager_page.h"

#include <imgui.h>

#include <algorithm>

#include "folders.h"
#include "installer_page.h"
#include "installer_views.h"
#include "installer_report.h"
#include "translation.h"

namespace {

// The idle body: the build state, the missing tools, the failed job and the running game.
void DrawIdle(const ManagerPage& page, const ManagerIdleView& view, bool& show_details) {
  if (view.built) {
    ColouredText(kSuccessGreen, Translate("The game is built and ready."));
  } else {
    ColouredText(kWarningAmber, Translate("The game needs building (an update, or an install that stopped)."));
    if (view.disc_picker)
      ImGui::TextDisabled("%s", page.iso_path.empty() ? Translate("(the disc's files aren't extracted yet)")
                                                      : page.iso_path.c_str());
  }
  if (view.tools_notice) {
    ImGui::Spacing();
    ColouredText(kWarningAmber, Translate("Some build tools are missing:"));
    DrawToolTable(page.status);
  }
  if (view.failed_job) {
    ImGui::Spacing();
    DrawJobView(*page.job, page.fonts, show_details);
  }
  if (view.game_notice) {
    ColouredText(kWarningAmber, Translate("The game is running: close it to update or build."));
  }
}

// The idle state's buttons in the action row: the failed job's report, "Build it now" and
// "Install the missing tools".
ManagerAction DrawIdleActions(const ManagerPage& page, const ManagerIdleView& view) {
  ManagerAction action = ManagerAction::None;
  if (view.failed_job) DrawReportBox(page.job->error, page.job->log, page.version);
  if (!view.built) {
    ImGui::BeginDisabled(!view.build_enabled);
    if (ActionButton("Build it now", true)) action = ManagerAction::Build;
    ImGui::EndDisabled();
    if (view.disc_picker) {
      ImGui::SameLine();
      if (ImGui::Button(Translate("Pick the disc image..."))) action = ManagerAction::PickDisc;
    }
  }
  if (view.tools_notice) {
    if (!view.built) ImGui::SameLine();
    if (ActionButton("Install the missing tools")) action = ManagerAction::InstallTools;
  }
  return action;
}

}  // namespace

void DrawManagerTop(const ManagerPage& page, bool restarting) {
  ImGui::Text(Translate("Installed: version %s"), page.version.empty() ? "?" : page.version.c_str());
  ImGui::TextDisabled("%s", folders::DisplayPath(page.root).c_str());
  ImGui::Spacing();
  if (restarting) ColouredText(kSuccessGreen, Translate("The new version is in place. Tolvarin restarts now to build it."));
}

ManagerAction DrawUpdateBox(const ManagerUpdateBox& box) {
  ManagerAction action = ManagerAction::None;
  switch (box.line) {
    case UpdateLine::Checking:
      ImGui::TextDisabled("%s", Translate("Checking for updates..."));
      break;
    case UpdateLine::Newer: {
      ImGui::PushFont(box.bold, 0);
      ImGui::PushStyleColor(ImGuiCol_Text, kAccentOrange);
      ImGui::Text(Translate("Version %s is available"), box.release.version.c_str());
      ImGui::PopStyleColor();
      ImGui::PopFont();
      if (!box.release.notes.empty()) {
        // Eight lines, fewer in a small window, so that the body below keeps a few lines and
        // the action row stays in view.
        const ImGuiStyle& style = ImGui::GetStyle();
        const float line = ImGui::GetTextLineHeightWithSpacing();
        const float below = ImGui::GetFrameHeightWithSpacing() + style.ItemSpacing.y * 4 + line * 4 +
                            PageActionsHeight("manager");
        const float height = std::clamp(ImGui::GetContentRegionAvail().y - below, line * 3, line * 8);
        ImGui::BeginChild("notes", ImVec2(-1, height), ImGuiChildFlags_Borders);
        ImGui::TextWrapped("%s", box.release.notes.c_str());
        ImGui::EndChild();
      }
      ImGui::BeginDisabled(!UpdateEnabled(box.busy, box.game_running));
      if (AccentButton(Format(Translate("Update to {0}"), {box.release.version}).c_str()))
        action = ManagerAction::UpdateTo;
      NoteAction("Update to");
      ImGui::EndDisabled();
      ImGui::SameLine();
      if (ImGui::Button(Translate("Release page"))) action = ManagerAction::ReleasePage;
      break;
    }
    case UpdateLine::Newest:
      ColouredText(kSuccessGreen, Translate("This is the newest version."));
      break;
    case UpdateLine::Error:
      ImGui::TextDisabled("%s", UpdateErrorText(box.error).c_str());
      break;
    case UpdateLine::Nothing:
      break;
  }
  if (!box.check_running) {
    ImGui::SameLine();
    ImGui::BeginDisabled(box.busy);
    if (ImGui::SmallButton(Translate("Check for updates"))) action = ManagerAction::CheckForUpdates;
    ImGui::EndDisabled();
  }
  return action;
}

ManagerAction DrawManagerBody(const ManagerPage& page, bool& show_details) {
  ManagerAction action = ManagerAction::None;
  ImGui::Spacing();
  ImGui::Separator();
  ImGui::Spacing();

  // The body scrolls above the action row, so that a long tool table or job view never pushes
  // the page's buttons out of a small window.
  const task_runner::Status& job = *page.job;
  const ManagerBody body = ManagerBodyFor(page.status, page.checking, page.busy);
  const ManagerIdleView view = ManagerIdleViewFor(page.status, job.state, page.game_running);
  BeginPageBody("manager", true);
  // The outcome of the last action first, where it is seen without scrolling past a long tool
  // table or job view.
  if (page.message && !page.message->empty()) {
    ColouredText(ImGui::GetStyle().Colors[ImGuiCol_TextDisabled], *page.message);
    ImGui::Spacing();
  }
  switch (body) {
    case ManagerBody::Checking:
      ImGui::TextDisabled("%s", Translate("Checking..."));
      break;
    case ManagerBody::Job:
      DrawJobView(job, page.fonts, show_details);
      break;
    case ManagerBody::Idle:
      DrawIdle(page, view, show_details);
      break;
  }

  // The action row: the state's own actions, then the page's buttons.
  BeginPageActions();
  if (body == ManagerBody::Job && job.state == task_runner::State::Running) {
    if (ActionButton("Stop")) action = ManagerAction::Stop;
  }
  if (body == ManagerBody::Idle) {
    const ManagerAction idle = DrawIdleActions(page, view);
    if (idle != ManagerAction::None) action = idle;
  }
  ImGui::BeginDisabled(page.busy);
  if (ActionButton("Play", true)) action = ManagerAction::Play;
  ImGui::SameLine();
  if (ActionButton("Open the game folder")) action = ManagerAction::OpenFolder;
  ImGui::SameLine();
  if (ActionButton("Uninstall...")) action = ManagerAction::Uninstall;
  ImGui::EndDisabled();
  EndPage();
  return action;
}
