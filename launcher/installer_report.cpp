// The problem-report box and the folder opener.
#include "installer_report.h"

#include <SDL3/SDL.h>
#include <imgui.h>

#include "installer_page.h"
#include "installer_state.h"
#include "settings.h"
#include "translation.h"

// The folder becomes a URL through FolderUrl and goes to SDL_OpenURL, whose result is ignored.
void OpenFolder(const std::filesystem::path& folder) { SDL_OpenURL(FolderUrl(folder).c_str()); }

void DrawReportBox(const std::string& failure, const std::filesystem::path& log, const std::string& version) {
  ImGui::Spacing();
  // The dark background is popped only after EndChild, so it colours this box alone; AutoResizeY
  // makes the box as tall as its text and buttons.
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0.16f, 0.13f, 0.10f, 1.0f));
  ImGui::BeginChild("report", ImVec2(-1, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
  ImGui::TextWrapped("%s", Translate("Still not working? Report it on GitHub and attach the log file: that's how "
                                     "installs get fixed. The button opens the report form and the log's folder; "
                                     "drag the log file into the form."));
  if (!log.empty()) ImGui::TextDisabled("%s", folders::DisplayPath(log).c_str());
  // Opens the filled-in issue form with the failure and version, then the log's folder, so the log
  // file can be dragged into the form.
  if (ActionButton("Report it on GitHub")) {
    SDL_OpenURL(ReportUrl(settings::IssueFormUrl(), failure, version).c_str());
    if (!log.empty()) OpenFolder(log.parent_path());
  }
  if (!log.empty()) {
    ImGui::SameLine();
    if (ActionButton("Open the log's folder")) OpenFolder(log.parent_path());
  }
  ImGui::EndChild();
  ImGui::PopStyleColor();
}
