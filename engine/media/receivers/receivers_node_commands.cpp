// The commands of ReceiversNode.
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "engine/core/config/config_values.h"
#include "engine/core/util/bounded_text.h"
#include "engine/media/receivers/receivers_node.h"

namespace morvelta {
namespace {

bool Is(const char* command, const char* name) { return std::strcmp(command, name) == 0; }

// A zero format: neither part passes the receive checks.
MediaFormat NoFormat() {
  MediaFormat format;
  format.record_bytes = 0;
  format.ClearStreamFields();
  return format;
}

}  // namespace

int ReceiversNode::OnCommand(int op, const char* command, kx::Variant* value) {
  if (command == nullptr) return kNodeUnknownCommand;
  if (Is(command, "PlaybackDevice")) return CommandPlaybackDevice(op, value);
  if (Is(command, "ParticipantStatus")) return CommandParticipantStatus(op, value);
  if (Is(command, "ConnectReceiver")) {
    if (op != kOpExecute) return kNodeUnknownCommand;
    return CommandConnect(value);
  }
  if (Is(command, "DisconnectReceiver")) {
    if (op != kOpExecute) return kNodeUnknownCommand;
    return CommandDisconnect(value);
  }
  if (Is(command, "GetReceivedData")) {
    if (op != kOpGet) return kNodeUnknownCommand;
    if (value == nullptr) return kNodeBadArgument;
    std::lock_guard lock(receivers_mutex_);
    value->SetInt(RateSum());
    return kNodeDone;
  }
  if (Is(command, "Statistics")) {
    // Only the bytes of removed receivers are forgotten. With 500 removed and 200 open the answer
    // was 700, and after this it is 200. The counter is atomic, so no lock is taken.
    if (op == kOpExecute) {
      closed_bytes_.store(0);
      return kNodeDone;
    }
    if (op != kOpGet) return kNodeUnknownCommand;
    if (value == nullptr) return kNodeBadArgument;
    std::lock_guard lock(receivers_mutex_);
    // Both parts are read under one lock, because a disconnect moves a receiver's bytes from the
    // open sum to the closed one and could otherwise be counted twice or missed. The answer is the
    // low 32 bits seen as signed: 3000000000 reads as -1294967296.
    const uint64_t bytes = closed_bytes_.load() + OpenBytes();
    value->SetInt(static_cast<int32_t>(static_cast<uint32_t>(bytes)));
    return kNodeDone;
  }
  return kNodeUnknownCommand;
}

int ReceiversNode::CommandPlaybackDevice(int op, kx::Variant* value) {
  if (op == kOpGet) {
    if (value == nullptr) return kNodeBadArgument;
    value->SetBstr(render_audio_name());
    return kNodeDone;
  }
  if (op != kOpSet) return kNodeUnknownCommand;
  if (value == nullptr || value->type() != kx::VT_BSTR) return kNodeBadArgument;
  const std::string& text = value->bstr();
  // Cut once, up front, so that the name kept, the name looked up and the name saved are the same.
  std::string name = text.substr(0, Utf8CutLength(text, kMaxRenderAudioNameChars));
  {
    // Held for the assignment alone; the device lookup, the probing and the saving run without it.
    std::lock_guard lock(name_mutex_);
    render_audio_name_ = name;
  }
  const int device_id = playback_->DeviceId(name);
  // A name that is not in the output list is no error: it skips the probing but is still kept and
  // saved.
  if (device_id != AudioPlaybackNode::kNotListed) playback_->ProbeFormats(device_id + 1);
  SaveValue(config::kRenderAudioName, kx::Variant::Bstr(std::move(name)));
  return kNodeDone;
}

int ReceiversNode::CommandParticipantStatus(int op, kx::Variant* value) {
  if (op == kOpSet) {
    if (value == nullptr || !value->IsArrayOfVariants() ||
        value->array().size() != kParticipantStatusArgs) {
      return kNodeBadArgument;
    }
    std::string name;
    int32_t filter = 0;
    // The element types are checked before bstr() is read from the first one.
    if (value->array()[0].type() != kx::VT_BSTR || !value->array()[1].ReadInteger(&filter)) {
      return kNodeBadArgument;
    }
    name = value->array()[0].bstr();
    if (session_ == nullptr) return kNodeBadArgument;
    session_->ConnectReceiver(name.c_str(), static_cast<uint32_t>(filter));
    return kNodeDone;
  }
  if (op != kOpGet) return kNodeUnknownCommand;
  if (value == nullptr || value->type() != kx::VT_BSTR) return kNodeBadArgument;
  uint32_t filter = 0;
  // No session and an unknown participant both answer 0 with success; only a value that is not a
  // string is a bad argument.
  if (session_ == nullptr || !session_->GetParticipantStatus(value->bstr().c_str(), &filter)) {
    filter = 0;
  }
  value->SetInt(static_cast<int32_t>(filter));
  return kNodeDone;
}

int ReceiversNode::CommandConnect(kx::Variant* value) {
  if (value == nullptr || !value->IsArrayOfVariants() ||
      value->array().size() != kConnectReceiverArgs) {
    return kNodeBadArgument;
  }
  intptr_t render_window = 0, host_window = 0;
  int32_t event_id = 0;
  if (!value->array()[0].ReadAddress(&render_window) ||
      !value->array()[1].ReadAddress(&host_window) || !value->array()[2].ReadInteger(&event_id)) {
    return kNodeBadArgument;
  }
  // Held until the receiver is stored, so that the slot found free here is still free then and no
  // request reaches a half-built receiver.
  std::lock_guard lock(receivers_mutex_);
  int slot = -1;
  for (int i = 0; i < kMaxReceivers && slot < 0; ++i) {
    if (receivers_[i] == nullptr) slot = i;
  }
  // Checked before the session is asked for anything, so a full table does not take a stream out
  // of the session only to drop it.
  if (slot < 0 || session_ == nullptr) return kNodeBadArgument;

  std::string peer;
  std::unique_ptr<MediaChannel> channel;
  // A nonzero event id names a participant, and the session supplies both the peer name and the
  // channel for it. Zero means the call's own stream, which comes with the other side's name and
  // is marked by set_call_stream below.
  if (event_id != 0) {
    uint32_t filter = 0;
    if (session_->GetReceiverState(event_id, &peer, &channel, &filter) != kNewParticipant) {
      return kNodeBadArgument;
    }
  } else {
    peer = session_->GetOtherName();
    channel = session_->TakeReceiveStream();
  }
  if (channel == nullptr) return kNodeBadArgument;

  // A format the session could not negotiate leaves both media off.
  MediaFormat format;
  // A failed negotiation does not fail the command: the receiver is still made and started, with a
  // format that carries no media.
  if (session_->NegotiateMediaFormat(peer.c_str(), &format) < 0) format = NoFormat();

  // The node name is the peer name plus ">", so peer "P1" becomes "P1>". "DisconnectReceiver"
  // compares against this full name, not the bare peer name.
  auto receiver =
      std::make_unique<ReceiverNode>(peer + ">", this, *scheduler_, signals_, context_, format);
  KXRendererProc procedure = nullptr;
  uintptr_t instance = 0;
  // Video, audio and flags are set up before Start hands over the channel, so the receiver is
  // fully configured when it begins to receive. The procedure and instance are filled in here for
  // the reply.
  receiver->SetupVideo(reinterpret_cast<const KXRenderWindow*>(render_window), &procedure,
                       &instance);
  // This takes name_mutex_ while receivers_mutex_ is held. Keep that order: code holding
  // name_mutex_ must not go on to take receivers_mutex_.
  receiver->OpenAudio(playback_->DeviceId(render_audio_name()));
  receiver->ApplyMediaFlags();
  receiver->set_call_stream(event_id == 0);
  receiver->Start(std::move(channel), reinterpret_cast<const KXWindow*>(host_window));
  receivers_[slot] = std::move(receiver);

  // The reply replaces the argument array in the same variant, which is why the windows and the
  // event id were copied to locals first.
  value->SetArray({kx::Variant::IntPtr(reinterpret_cast<intptr_t>(procedure)),
                   kx::Variant::IntPtr(static_cast<intptr_t>(instance)), kx::Variant::Bstr(peer)});
  return kNodeDone;
}

int ReceiversNode::CommandDisconnect(kx::Variant* value) {
  if (value == nullptr || value->type() != kx::VT_BSTR) return kNodeBadArgument;
  const std::string& name = value->bstr();
  std::lock_guard lock(receivers_mutex_);
  for (auto& receiver : receivers_) {
    if (receiver == nullptr || receiver->name() != name) continue;
    // The order matters: the receiver is stopped before its channel is deleted, and its byte count
    // is read after the stop, so that late bytes are included, but before reset() destroys it.
    receiver->Stop(/*close_channel=*/true);
    receiver->DeleteChannel();
    closed_bytes_.fetch_add(receiver->GetTransferStats().bytes);
    receiver.reset();
    return kNodeDone;
  }
  return kNodeBadArgument;
}

}  // namespace morvelta
