// The job view's log drawn in an interface context without a display: a log of 20,000 lines
// draws only the lines in view, keeps the room of all of them, and is as wide as its widest.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <string>

#include "bare_interface.h"
#include "installer_views.h"

namespace {

class LogHost : public ::testing::Test {
 protected:
  testing_support::BareInterface host;

  // One frame with the log in a region 300 pixels high, scrolled to scroll_y (or left where
  // it is when negative); returns the lines drawn, with the region's largest scroll.
  size_t Frame(const std::deque<std::string>& lines, float scroll_y, float& max_scroll) {
    ImGui::GetIO().DeltaTime = 1.0f / 60;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(860, 620));
    ImGui::Begin("page");
    if (scroll_y >= 0) ImGui::SetNextWindowScroll(ImVec2(0, scroll_y));
    ImGui::BeginChild("log", ImVec2(-1, 300), ImGuiChildFlags_Borders);
    const size_t drawn = DrawLogLines(lines);
    max_scroll = ImGui::GetScrollMaxY();
    ImGui::EndChild();
    ImGui::End();
    ImGui::Render();
    return drawn;
  }
};

std::deque<std::string> Lines(int count) {
  std::deque<std::string> lines;
  for (int i = 1; i <= count; ++i) lines.push_back("[" + std::to_string(i) + "/" + std::to_string(count) + "] Building unit");
  return lines;
}

TEST_F(LogHost, TwentyThousandLinesDrawOnlyThoseInView) {
  const std::deque<std::string> lines = Lines(20000);
  float max_scroll = 0;
  for (int frame = 0; frame < 3; ++frame) {
    const size_t drawn = Frame(lines, 0, max_scroll);
    EXPECT_LT(drawn, 40u) << "frame " << frame;
    EXPECT_GT(drawn, 10u) << "frame " << frame;
  }
  // The region keeps the room of every line: it scrolls over all of them.
  const float line = ImGui::GetTextLineHeightWithSpacing();
  EXPECT_GT(max_scroll, line * 19000);
  // At its end too, only the lines in view.
  for (int frame = 0; frame < 2; ++frame) {
    const size_t drawn = Frame(lines, max_scroll, max_scroll);
    EXPECT_LT(drawn, 40u) << "frame " << frame;
  }
}

TEST_F(LogHost, AsWideAsTheWidestLineMeasuredOnce) {
  task_runner::Status job;
  job.job = 7;
  job.lines = Lines(20000);
  const std::string widest = std::string(300, 'W');
  job.lines[15000] = widest;  // far out of view
  ImGui::NewFrame();
  ImGui::Begin("page");
  const float width = ImGui::CalcTextSize(widest.c_str()).x;
  EXPECT_FLOAT_EQ(LogContentWidth(job), std::floor(width));
  // The job writes more lines and drops the first ones: the new ones are measured.
  const std::string wider = std::string(400, 'W');
  job.lines.pop_front();
  job.dropped = 1;
  job.lines.push_back(wider);
  EXPECT_FLOAT_EQ(LogContentWidth(job), std::floor(ImGui::CalcTextSize(wider.c_str()).x));
  // Another job starts again from its own lines.
  task_runner::Status next;
  next.job = 8;
  next.lines = {"short"};
  EXPECT_FLOAT_EQ(LogContentWidth(next), std::floor(ImGui::CalcTextSize("short").x));
  ImGui::End();
  ImGui::EndFrame();
}

}  // namespace
