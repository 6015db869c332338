#include "installer_views.h"

#include <imgui.h>

#include <algorithm>

#include "folders.h"
#include "translation.h"

void DrawJobView(const task_runner::Status& job, const InterfaceFonts& fonts, bool& show_details) {
  ImGui::PushFont(fonts.bold, 0);
  ImGui::TextWrapped("%s", job.label.empty() ? job.title.c_str() : job.label.c_str());
  ImGui::PopFont();
  ImGui::ProgressBar(static_cast<float>(job.progress), ImVec2(-1, 0), job.detail.empty() ? nullptr : job.detail.c_str());
  if (job.state == task_runner::State::Failed) {
    ImGui::PushStyleColor(ImGuiCol_Text, kErrorRed);
    ImGui::TextWrapped("%s", job.error.c_str());
    ImGui::PopStyleColor();
  }
  ImGui::Checkbox(Translate("Show details"), &show_details);
  if (show_details) {
    ImGui::PushFont(fonts.mono, 0);
    const ImGuiStyle& style = ImGui::GetStyle();
    const float height = ImGui::GetContentRegionAvail().y - ImGui::GetFrameHeight() * 1.5f - style.ItemSpacing.y;
    ImGui::BeginChild("log", ImVec2(-1, std::max(height, ImGui::GetFrameHeight() * 4)), ImGuiChildFlags_Borders, ImGuiWindowFlags_HorizontalScrollbar);
    for (const std::string& line : job.lines) ImGui::TextUnformatted(line.c_str(), line.c_str() + line.size());
    if (job.state == task_runner::State::Running) ImGui::SetScrollHereY(1.0f);
    ImGui::EndChild();
    ImGui::PopFont();
  }
  if (!job.log.empty()) ImGui::TextDisabled(Translate("Log: %s"), folders::DisplayPath(job.log).c_str());
}

void DrawToolTable(const setup::SetupStatus& status) {
  const ImGuiTableFlags flags = ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_RowBg;
  if (!ImGui::BeginTable("tools", 3, flags)) return;
  ImGui::TableSetupColumn("ok", ImGuiTableColumnFlags_WidthFixed);
  ImGui::TableSetupColumn("name", ImGuiTableColumnFlags_WidthStretch, 1.0f);
  ImGui::TableSetupColumn("detail", ImGuiTableColumnFlags_WidthStretch, 1.6f);
  for (const setup::Tool& tool : status.tools) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::TextColored(tool.found ? kSuccessGreen : kErrorRed, "%s", tool.found ? "OK" : "--");
    ImGui::TableNextColumn();
    ImGui::TextWrapped("%s", Translate(tool.name.c_str()));  // a long name never runs into the detail
    ImGui::TableNextColumn();
    ImGui::PushStyleColor(ImGuiCol_Text, tool.found ? kQuietGrey : kWarningAmber);
    ImGui::TextWrapped("%s", tool.detail.c_str());
    ImGui::PopStyleColor();
  }
  ImGui::EndTable();
}
