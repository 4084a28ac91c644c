#pragma once

// A private home for a benchmark that runs the engine in its own process: a fresh folder under
// /tmp holding the engine's stores, key, configuration and runtime files, the loopback address
// as the only local address and a free listen port. SIGPIPE is ignored (a closing peer must not
// end the run).

#include <cstdint>
#include <string>

namespace kx::bench {

// Makes the folder (its name starts with `stem`) and points the engine's environment at it.
// An empty answer when the folder cannot be made.
std::string MakeEngineHome(const std::string& stem);

}  // namespace kx::bench
