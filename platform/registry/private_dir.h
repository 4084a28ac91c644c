#pragma once

// Folders that hold per-user data (the store, the key file).

#include <string>

namespace kx {

// Creates `path` and its missing parents; the folders created here get mode 0700,
// folders that already exist are left as they are. True when `path` is a folder after.
bool MakePrivateDirs(const std::string& path);

// The folder part of a file path ("." for a bare name).
std::string DirName(const std::string& path);

// $XDG_CONFIG_HOME, else $HOME/.config, else the passwd entry's home + "/.config".
std::string ConfigHome();

}  // namespace kx
