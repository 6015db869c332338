// Writing an icon file's images into an executable, so that Windows shows them as its icon.
#pragma once

#include <filesystem>
#include <string>

// Writes every image of the icon file ico into exe as an icon resource (ids 1, 2, ... in the
// file's order) and one icon group (id 1) that lists them, all language-neutral. The
// executable's other resources are kept; resources of the same type, id and language are
// replaced. The change is committed only when every write succeeded.
// Returns true with error cleared on success. Otherwise returns false with error set to a
// fixed English message naming the file at fault; the executable is then unchanged, unless
// it was the final commit that failed.
bool EmbedIcon(const std::filesystem::path& exe, const std::filesystem::path& ico, std::string& error);
