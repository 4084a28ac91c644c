#pragma once

// RepaintMailbox: the process's table of live video panels by their sink's id, and the
// mailbox the render sinks wake them through. A wake-up names a sink id; one that names no
// live panel (it went meanwhile) is dropped. The mailbox is a HostMailbox, so repaints go on
// inside modal dialogs, and no Qt call happens on the engine's threads.
//
// It exists while panels do: the first panel makes it, the last one's going ends it (a late
// wake-up then finds no queue and is dropped).
//
// Threads: the main thread.

#include <cstdint>
#include <map>

#include "client/components/core/host_mailbox.h"

namespace brisvane {

class TVideoPanel;

class RepaintMailbox {
 public:
  // The window the panel's sink wakes it through.
  static const KXWindow& Add(uintptr_t id, TVideoPanel* panel);
  static void Remove(uintptr_t id);

  // Made by the first Add.
  RepaintMailbox();

 private:
  void Wake(const HostMessage& message);

  HostMailbox mailbox_;
  std::map<uintptr_t, TVideoPanel*> panels_;
};

}  // namespace brisvane
