#pragma once

// The process-wide tune flag: whether accepted and connected sockets get TCP_NODELAY. Set by
// NetRegisterHandshakeHandler and NetConnect from their last argument; the last call wins.
// Thread-safe.

namespace morvelta {

void SetNetTuneFlag(bool tune);
bool NetTuneFlag();

}  // namespace morvelta
