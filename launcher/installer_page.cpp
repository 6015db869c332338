#include "installer_page.h"

#include <algorithm>

#include "installer_style.h"
#include "translation.h"

namespace {

std::vector<DrawnAction> drawn_actions;

// The key under which a page keeps its action row's height, in the page's ID scope.
ImGuiID RowHeightKey() { return ImGui::GetID("##action_row_height"); }

// Where the action row began, between BeginPageActions and EndPage.
float row_start = 0;

}  // namespace

void BeginPageBody(const char* id, bool boxed) {
  ImGui::PushID(id);
  const ImGuiStyle& style = ImGui::GetStyle();
  // Before the row was ever measured: one line of buttons.
  const float row = ImGui::GetStateStorage()->GetFloat(RowHeightKey(), ImGui::GetFrameHeight());
  // An unboxed body has the window's own background: only its scroll bar tells it apart.
  if (!boxed) ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  ImGui::BeginChild("body", ImVec2(0, -(row + style.ItemSpacing.y)));
  if (!boxed) ImGui::PopStyleColor();
}

float PageActionsHeight(const char* id) {
  ImGui::PushID(id);
  const float height = ImGui::GetStateStorage()->GetFloat(RowHeightKey(), 0);
  ImGui::PopID();
  return height;
}

void BeginPageActions() {
  ImGui::EndChild();
  row_start = ImGui::GetCursorPosY();
}

void EndPage() {
  // The cursor stands one item spacing below the row's last line.
  const float height = ImGui::GetCursorPosY() - row_start - ImGui::GetStyle().ItemSpacing.y;
  ImGui::GetStateStorage()->SetFloat(RowHeightKey(), std::max(height, 0.0f));
  ImGui::PopID();
}

void ForgetActions() { drawn_actions.clear(); }

void NoteAction(const char* label) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  drawn_actions.push_back(
      {label, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), list->GetClipRectMin(), list->GetClipRectMax()});
}

bool ActionButton(const char* label, bool accent, const ImVec2& size) {
  const char* shown = Translate(label);
  const bool pressed = accent ? AccentButton(shown, size) : ImGui::Button(shown, size);
  NoteAction(label);
  return pressed;
}

const std::vector<DrawnAction>& DrawnActions() { return drawn_actions; }
