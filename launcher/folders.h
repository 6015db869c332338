// The layout of one game folder: an install made by the launcher, a developer's source
// checkout, or a folder that holds only a built game. Nothing here reports errors: an
// unrecognised folder gives an all-empty record.
#pragma once

#include <filesystem>
#include <string>

namespace folders {

struct Folders {
  std::filesystem::path root;     // the game folder
  std::filesystem::path source;   // the source tree; empty when there is none
  std::filesystem::path program;  // the game's executable, whether or not it exists yet
  std::filesystem::path game;     // root\game: the disc's extracted files
  std::filesystem::path user;     // root\user: saves, settings and logs
  bool has_source = false;        // the game can be built here
  bool installed = false;         // the installed layout
};

// Recognises the layout at root (used as given). Fills out and returns true on a match;
// otherwise returns false and leaves out alone.
bool Detect(const std::filesystem::path& root, Folders& out);

// A named folder (made absolute and canonical) is detected once, never searched upwards.
// An empty start searches from the launcher's own folder up to its drive root.
Folders Find(const std::filesystem::path& start);

// The upward search of Find for an empty start, from any folder.
Folders FindUpwards(std::filesystem::path folder);

// "Quorrin.exe": the game's title as a file name.
std::string GameExeName();

// The development build's executable under the source tree; empty without a source tree.
std::filesystem::path BuildExe(const Folders& folders);

// Whether the game's executable is a regular file.
bool HasProgram(const Folders& folders);

// Whether the disc's default.xex has been extracted into game and its extraction is not
// waiting for its title check (see UncheckedDiscMark).
bool HasDisc(const Folders& folders);

// root\game.unchecked: written when a disc extraction is planned, removed once the disc's title
// check passed. While it is there (an extraction that was cut off, or the wrong disc) the disc's
// files don't count as extracted.
std::filesystem::path UncheckedDiscMark(const std::filesystem::path& root);

// A path as UTF-8 text, in full, for what the window shows and the command line prints.
std::string DisplayPath(const std::filesystem::path& path);

}  // namespace folders
