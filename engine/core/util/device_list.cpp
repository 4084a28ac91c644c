#include "engine/core/util/device_list.h"

namespace morvelta {

// Out of line so that the vtable lives in one object file.
DeviceList::~DeviceList() = default;

}  // namespace morvelta
