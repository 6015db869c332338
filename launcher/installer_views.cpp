/*
 * Shared drawing for a job's progress and output and for the build-tool table. DrawJobView shows a
 * task_runner::Status. When its details are open, it sizes a scrolling child to LogContentWidth
 * and fills it with DrawLogLines, which draws only the visible lines. LogContentWidth keeps its
 * running maximum in the current window's ImGui state storage, so it must be called inside the
 * same window each frame to reuse what it measured.
 */
#include "installer_views.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "folders.h"
#include "translation.h"

float LogContentWidth(const task_runner::Status& job) {
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID job_key = ImGui::GetID("##log-job");
  const ImGuiID size_key = ImGui::GetID("##log-font-size");
  const ImGuiID measured_key = ImGui::GetID("##log-measured");
  const ImGuiID width_key = ImGui::GetID("##log-width");
  const int job_id = static_cast<int>(job.job);
  const float font_size = ImGui::GetFontSize();
  // A different job or font size makes every kept width wrong, so the counters restart and all
  // lines are measured again.
  if (storage->GetInt(job_key, -1) != job_id || storage->GetFloat(size_key) != font_size) {
    storage->SetInt(job_key, job_id);
    storage->SetFloat(size_key, font_size);
    storage->SetInt(measured_key, 0);
    storage->SetFloat(width_key, 0);
  }
  // Lines are only ever added at the end (and dropped at the front): measure the new ones.
  const uint64_t measured = static_cast<uint64_t>(storage->GetInt(measured_key));
  // measured counts every line ever seen, dropped ones included. With 10 measured and 4 dropped,
  // measuring starts at index 6; with 12 dropped, max gives 12 - 12 = 0 and all kept lines are
  // measured.
  const size_t first = static_cast<size_t>(std::max(measured, job.dropped) - job.dropped);
  float width = storage->GetFloat(width_key);
  for (size_t i = first; i < job.lines.size(); ++i) {
    const std::string& line = job.lines[i];
    width = std::max(width, ImGui::CalcTextSize(line.data(), line.data() + line.size()).x);
  }
  storage->SetInt(measured_key, static_cast<int>(job.dropped + job.lines.size()));
  storage->SetFloat(width_key, width);
  return std::floor(width);
}

size_t DrawLogLines(const std::deque<std::string>& lines) {
  size_t drawn = 0;
  ImGuiListClipper clipper;
  // The clipper yields only the index ranges in view and moves the cursor over the rest, so drawn
  // is usually far below lines.size().
  clipper.Begin(static_cast<int>(lines.size()));
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const std::string& line = lines[static_cast<size_t>(i)];
      ImGui::TextUnformatted(line.data(), line.data() + line.size());
      ++drawn;
    }
  }
  return drawn;
}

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
    // As wide as the widest line, although only the lines in view are drawn.
    ImGui::SetNextWindowContentSize(ImVec2(LogContentWidth(job), 0));
    ImGui::BeginChild("log", ImVec2(-1, std::max(height, ImGui::GetFrameHeight() * 4)), ImGuiChildFlags_Borders, ImGuiWindowFlags_HorizontalScrollbar);
    DrawLogLines(job.lines);
    // While the job runs, the view stays pinned to the newest line; once it ends, the user can
    // scroll freely.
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
    // Tool names go through Translate, while details are shown as given.
    ImGui::TextWrapped("%s", Translate(tool.name.c_str()));  // a long name never runs into the detail
    ImGui::TableNextColumn();
    ImGui::PushStyleColor(ImGuiCol_Text, tool.found ? kQuietGrey : kWarningAmber);
    ImGui::TextWrapped("%s", tool.detail.c_str());
    ImGui::PopStyleColor();
  }
  ImGui::EndTable();
}
