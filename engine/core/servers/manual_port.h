#pragma once

// The manual port of the current server (Current configuration\Servers\<code>\ManualPort)
// and its application to the server's stored connect entries. Backs KXSetManualPort.
//
// Threads: any; the store serialises the changes.

#include <cstdint>
#include <string>

namespace morvelta {

// KXSetManualPort's operations and answers.
enum ManualPortOp : int {
  kManualPortRead = 0,
  kManualPortDefault = 1,
  kManualPortWrite = 2,
  kManualPortWriteDefault = 3,
};
enum ManualPortResult : int {
  kManualPortOk = 0,
  kManualPortNullPort = 1,
  kManualPortNoServer = 2,     // no current server, or the store failed
  kManualPortBadArgument = 3,  // an unknown op or a port of 0
  kManualPortAlreadyCurrent = 4,
  kManualPortEntryNotWritten = 6,
};

int SetManualPort(uint16_t* port, int op);

// ApplyManualPort's answers.
enum ApplyPortResult : int {
  kApplyPortDone = 0,
  kApplyPortUnchanged = 1,  // the new port is the current one
  kApplyPortWriteFailed = 3,
};

// Moves every server id of `code` to `new_port`: an entry already on that port goes to
// the front; else entries on the current manual port or the default port are rewritten
// (the first of them then goes to the front); else, for a list of 1..5 entries, a copy of
// the first on the new port is put first.
int ApplyManualPort(uint16_t new_port, const std::string& code);

}  // namespace morvelta
