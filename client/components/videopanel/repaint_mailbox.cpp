/*
 * Routes the render sinks' wake-ups to their panels through one shared table. Add and Remove keep
 * it keyed by sink id, and Wake looks up the id carried in a message's wparam before it calls the
 * panel's PictureArrived.
 */
#include "client/components/videopanel/repaint_mailbox.h"

#include <memory>

#include "client/components/videopanel/render_sink.h"
#include "client/components/videopanel/tvideo_panel.h"

namespace brisvane {
namespace {

std::unique_ptr<RepaintMailbox>& Current() {
  static std::unique_ptr<RepaintMailbox> current;
  return current;
}

}  // namespace

RepaintMailbox::RepaintMailbox()
    : mailbox_([this](const HostMessage& message) { Wake(message); }) {}

const KXWindow& RepaintMailbox::Add(uintptr_t id, TVideoPanel* panel) {
  std::unique_ptr<RepaintMailbox>& current = Current();
  if (!current) current = std::make_unique<RepaintMailbox>();
  current->panels_[id] = panel;
  return *current->mailbox_.window();
}

void RepaintMailbox::Remove(uintptr_t id) {
  std::unique_ptr<RepaintMailbox>& current = Current();
  if (!current) return;
  current->panels_.erase(id);
  // Frees the window and the table together; the next Add builds a fresh mailbox.
  if (current->panels_.empty()) current.reset();
}

void RepaintMailbox::Wake(const HostMessage& message) {
  if (message.msg != kRenderSinkWakeMessage) return;
  const auto it = panels_.find(message.wparam);
  if (it != panels_.end()) it->second->PictureArrived();
}

}  // namespace brisvane
