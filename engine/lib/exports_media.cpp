// The exports of the outgoing stream: the sender's start with the own format, its connect to
// the current conference, its disconnect with the conference report, its stop, and the
// traffic figures of both directions.

#include "engine/lib/engine_handle.h"
#include "engine/media/sender/sender_control.h"
#include "morvelta/morvelta.h"

using morvelta::ClientNode;
using morvelta::FromHandle;
using morvelta::NoThrow;

namespace {

// The root with its sender and the session's media side, or null.
ClientNode* MediaRoot(KXHandle h) {
  ClientNode* root = h != nullptr ? FromHandle(h) : nullptr;
  if (root == nullptr || root->sender() == nullptr || root->media_session() == nullptr) {
    return nullptr;
  }
  return root;
}

}  // namespace

int KXStartSender(KXHandle h, int width, int height, int audio_rate) {
  ClientNode* root = MediaRoot(h);
  if (root == nullptr) return -1;
  return NoThrow(-1, [&] {
    return morvelta::StartSender(*root->sender(), *root->media_session(), width, height,
                                 audio_rate);
  });
}

int KXConnectSender(KXHandle h, const KXWindow* media_window, int low_rate) {
  ClientNode* root = MediaRoot(h);
  if (root == nullptr) return -1;
  return NoThrow(-1, [&] {
    return morvelta::ConnectSender(*root->sender(), *root->media_session(), *root, media_window,
                                   low_rate != 0);
  });
}

void KXStopSender(KXHandle h) {
  ClientNode* root = MediaRoot(h);
  if (root == nullptr) return;
  NoThrow(0, [&] {
    root->sender()->StopSending();
    return 0;
  });
}

int KXDisconnectSender(KXHandle h) {
  ClientNode* root = MediaRoot(h);
  if (root == nullptr) return -1;
  return NoThrow(-1, [&] {
    return morvelta::DisconnectSender(*root->sender(), *root->media_session(), *root);
  });
}

int KXGetTraffic(KXHandle h, int* sent, int* received) {
  ClientNode* root = MediaRoot(h);
  if (root == nullptr || sent == nullptr || received == nullptr) return -1;
  return NoThrow(-1, [&] { return morvelta::GetTraffic(*root->sender(), *root, sent, received); });
}
