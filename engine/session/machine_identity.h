#pragma once

// The machine identity: 32 upper-case hex digits the broker knows this machine by, sent in
// every hello ahead of the endpoint key. It is derived from the system's machine id through a
// keyed hash, so the id itself, which other applications share, never leaves the machine; the
// same machine always gives the same identity. Plain functions; any thread.

#include <string>
#include <string_view>

namespace morvelta {

// The identity of a machine id as the file holds it: its first line without surrounding
// blanks. An empty id gives the identity of a machine without one.
std::string MachineIdentityOf(std::string_view machine_id_file_text);

// The identity of the machine id in `path` (at most its first kMaxMachineIdBytes are read);
// the machine-without-id identity when the file cannot be read or holds no id.
std::string MachineIdentityFromFile(const char* path);

// The identity of this machine: the file named by MORVELTA_MACHINE_ID_FILE when set and not
// empty, else the system's machine id file.
std::string BuildMachineIdentity();

}  // namespace morvelta
