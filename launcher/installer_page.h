// The frame of a page: a body that scrolls (with a scroll bar where its content overflows)
// above an action row fixed at the window's foot, so that a page's main actions stay in view
// however tall its body grows. Also keeps where the frame's main actions were drawn.
#pragma once

#include <imgui.h>

#include <string>
#include <vector>

// Begins the body of the page named id (pages keep their row heights apart by it). The body
// leaves below it the room the page's action row took on the last frame. A boxed body has the
// background of a child region; else the window's own.
void BeginPageBody(const char* id, bool boxed = false);
// The height of the action row of the page named id on the last frame (0 before the first).
float PageActionsHeight(const char* id);
// Ends the body and begins the action row.
void BeginPageActions();
// Ends the action row (and the page).
void EndPage();

// A main action of the frame: where it was drawn and the part of the window it can be seen in.
struct DrawnAction {
  std::string label;
  ImVec2 min, max;            // the widget's rectangle
  ImVec2 clip_min, clip_max;  // the visible part of the region it lies in
};
// Forgets the last frame's main actions; at the start of a frame.
void ForgetActions();
// Notes the widget just drawn as a main action of this frame.
void NoteAction(const char* label);
// Draws a main action's button, labelled with label's translation, and notes it under label;
// true when it was pressed.
bool ActionButton(const char* label, bool accent = false, const ImVec2& size = ImVec2(0, 0));
// The main actions of the frame last drawn.
const std::vector<DrawnAction>& DrawnActions();
