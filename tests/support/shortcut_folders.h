// Start-menu and desktop folders of a test's own, for the shortcut and uninstall functions.
#pragma once

#include "install.h"
#include "test_support.h"

namespace testing_support {

struct ShortcutFolders {
  TempDir programs, desktop;
  ShortcutFolderLookup lookup() const {
    return [this](ShortcutPlace place) { return place == ShortcutPlace::Programs ? programs.path() : desktop.path(); };
  }
};

}  // namespace testing_support
