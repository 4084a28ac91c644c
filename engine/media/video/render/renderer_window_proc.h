#pragma once

// The window procedure the owners hand to the program's video panel with a renderer's
// instance: it finds the renderer in the table of live renderers and passes the message on;
// for a renderer that is gone it answers 0 and touches nothing.
//
// Threads: any (the panel's thread, usually the program's main thread).

#include <cstdint>

#include "morvelta/morvelta.h"

namespace morvelta {

intptr_t RendererWindowProc(const KXRenderWindow* window, uint32_t message, uintptr_t wparam,
                            intptr_t lparam, uintptr_t instance);

}  // namespace morvelta
