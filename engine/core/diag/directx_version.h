#pragma once

namespace morvelta {

// The installed DirectX version for the display capability report, as 0x100..0x900.
// There is no DirectX on this system, so it is always 0; the report describes the
// renderer instead.
int GetDirectXVersion();

}  // namespace morvelta
