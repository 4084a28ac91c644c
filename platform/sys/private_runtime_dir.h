#pragma once

// The per-user private folder for run-time files that other local users must not reach (the
// transport log, and anything else that would have gone to a shared temporary folder).
//
// $XDG_RUNTIME_DIR when it is set, absolute, and a real directory of ours with mode 0700;
// otherwise the folder "morvelta-<uid>" under $TMPDIR (when absolute) or /tmp, created with mode
// 0700 when missing. An existing folder of that name is used only when it is a real directory
// (not a symlink), owned by us, with mode 0700; a planted one makes the answer empty. The answer
// has no trailing '/'; empty on failure.
//
// Thread safety: reads the environment; call it while no other thread changes the environment.

#include <string>

namespace kx {

std::string PrivateRuntimeDir();

// True when `path` names a real directory (lstat, no symlink) owned by the effective user whose
// permission bits are exactly 0700.
bool IsPrivateDir(const std::string& path);

}  // namespace kx
