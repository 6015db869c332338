/*
 * Draws the uninstall page from an UninstallPage record each frame and returns which button was
 * pressed, if any. The record's state picks one of three views through UninstallViewFor: the
 * question with its keep-user checkbox, the running count of removed files, or the result.
 * keep_user is the one value the page writes. The caller keeps it across frames, and the result
 * view reads it back to say where the user folder stays.
 */
#include "installer_uninstall_page.h"

#include <imgui.h>

#include "folders.h"
#include "installer_page.h"
#include "installer_style.h"
#include "translation.h"

UninstallPageAction DrawUninstallPage(const UninstallPage& page, bool& keep_user) {
  UninstallPageAction action = UninstallPageAction::None;
  BeginPageBody("uninstall");
  ImGui::PushFont(page.bold, 0);
  ImGui::TextUnformatted(Translate("Uninstall Quorrin"));
  ImGui::PopFont();
  ImGui::TextDisabled("%s", folders::DisplayPath(page.root).c_str());
  ImGui::Spacing();
  // Worked out before the switch because both the question and the result name the user folder.
  const std::string user = folders::DisplayPath(page.root / "user");
  switch (UninstallViewFor(page.state)) {
    case UninstallView::Ask: {
      DimText(Translate("This removes the game, its build, the disc's extracted files and the shortcuts. Your disc "
                        "image (.iso) and the build tools (Visual Studio, LLVM and the rest) stay."));
      ImGui::Spacing();
      ImGui::Checkbox(Translate("Keep my saves, settings and logs"), &keep_user);
      ImGui::TextDisabled(keep_user ? Translate("They stay in %s") : Translate("%s goes too"), user.c_str());
      ImGui::Spacing();
      const UninstallBlock block = page.block;
      // Any block greys out Uninstall but leaves Cancel usable, and the amber line says which of
      // the two blocks holds.
      if (block != UninstallBlock::None) {
        ImGui::PushStyleColor(ImGuiCol_Text, kWarningAmber);
        ImGui::TextWrapped("%s", block == UninstallBlock::GameRunning
                                     ? Translate("The game is running: close it first.")
                                     : Translate("Waiting for the programs running from the install to close..."));
        ImGui::PopStyleColor();
      }
      BeginPageActions();
      ImGui::BeginDisabled(block != UninstallBlock::None);
      if (ActionButton("Uninstall", true)) action = UninstallPageAction::Uninstall;
      ImGui::EndDisabled();
      ImGui::SameLine();
      if (ActionButton("Cancel")) action = UninstallPageAction::Quit;
      break;
    }
    case UninstallView::Removing:
      ImGui::Text(Translate("Removing... %llu files"), static_cast<unsigned long long>(page.removed_files));
      BeginPageActions();
      break;
    case UninstallView::Finished: {
      // Only kUninstallDone counts as clean; any other finished state is shown in amber as done
      // with problems.
      const bool clean = page.state == kUninstallDone;
      ImGui::PushStyleColor(ImGuiCol_Text, clean ? kSuccessGreen : kWarningAmber);
      ImGui::TextUnformatted(clean ? Translate("Uninstalled.") : Translate("Uninstalled, with problems:"));
      ImGui::PopStyleColor();
      // problems may be null or empty; then no message line is drawn.
      if (page.problems && !page.problems->empty()) ImGui::TextWrapped("%s", page.problems->c_str());
      if (keep_user) {
        const std::string where = Format(Translate("Your saves, settings and logs are still in {0}. Installing into "
                                                   "the same place again picks them up."),
                                         {user});
        DimText(where.c_str());
      }
      BeginPageActions();
      if (ActionButton("Close")) action = UninstallPageAction::Quit;
      break;
    }
  }
  EndPage();
  return action;
}
