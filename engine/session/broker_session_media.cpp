// The media connect of an accepted conference: where its two stream channels connect, how
// they start, the wait for both, and their hand-over to the sender and the receiver. Also the
// other party's names, which the program reads while the channels connect.

#include <chrono>
#include <string>
#include <vector>

#include "engine/core/util/bounded_text.h"
#include "engine/net/stream/stream_constants.h"
#include "engine/session/broker_session.h"
#include "platform/sys/wait_any.h"

namespace morvelta {
namespace {

// An endpoint without a host is skipped, so the list can be shorter than the records given, or
// empty. StartMediaChannels passes it on as the peer addresses of an accepting channel.
std::vector<std::string> HostsOf(const std::vector<EndpointRecord>& endpoints) {
  std::vector<std::string> hosts;
  for (const EndpointRecord& endpoint : endpoints) {
    if (!endpoint.host.empty()) hosts.push_back(endpoint.host);
  }
  return hosts;
}

}  // namespace

// Each output may be null and is then skipped; one that is given must hold kNameBufferBytes. An
// invitation waiting for its answer comes before a join request, and both come before the current
// slot, so the names belong to whoever is asking now. The slot is chosen and copied under one
// lock, which keeps the names from different calls from mixing.
void BrokerSession::GetOtherName(char* user, char* display, char* third, char* call_id) {
  std::lock_guard lock(lock_);
  const ConferenceRecord* slot = &slots_[current_slot_];
  if (status_word_ & KXS_INVITED) {
    slot = &slots_[kInvitedSlot];
  } else if (status_word_ & KXS_JOINREQUEST) {
    slot = &slots_[kJoinRequestSlot];
  }
  if (user != nullptr) CopyTextBounded(slot->user_name, user, kNameBufferBytes);
  if (display != nullptr) CopyTextBounded(slot->display_name, display, kNameBufferBytes);
  if (third != nullptr) third[0] = '\0';
  if (call_id != nullptr) CopyTextBounded(slot->call_id, call_id, kNameBufferBytes);
  // Reading the names uses up the news flag that OnJoinAnswer raises. ConnectMedia reads them too,
  // so it clears the flag as well.
  status_word_ &= ~static_cast<uint32_t>(KXS_PEERINFO);
}

// Besides choosing the route, this moves the current slot to kSlotStateMedia. Without a conference
// name the slot is left alone and both strings come back empty, which ConnectMedia treats as a
// failure. The broker is the default: a one-to-one call in kModeRelay matches none of the three
// modes below and keeps kBroker with the broker's name as target.
ConnectType BrokerSession::MediaTarget(std::string* name, std::string* target) {
  std::string received_from;
  ConnectType type = ConnectType::kBroker;
  {
    std::lock_guard lock(lock_);
    name->clear();
    target->clear();
    ConferenceRecord& current = slots_[current_slot_];
    if (!current.conference_name.empty()) {
      current.state = kSlotStateMedia;
      *name = current.conference_name;
      // Only a call in the invited slot has a caller to note; for the others NoteCall gets an
      // empty name.
      if (current_slot_ == kInvitedSlot) received_from = current.user_name;
      *target = BrokerOf(current);
      switch (current.kind) {
        case kSlotKindOneToOne:
          if (current.connection_mode == kModeAcceptBoth) {
            type = ConnectType::kAcceptBoth;
            *target = current.endpoint_name;
          } else if (current.connection_mode == kModeConnectBoth) {
            type = ConnectType::kConnectBoth;
            *target = current.endpoint_name;
          } else if (current.connection_mode == kModeSelf) {
            type = ConnectType::kSelf;
            *target = own_.endpoint_name;
          }
          break;
        case kSlotKindCreated:
        case kSlotKindHot:
          type = ConnectType::kSendOnly;
          break;
        case kSlotKindIntercom:
          // For the intercom the two strings change meaning: name carries the host and target the
          // port in decimal. Port 0 becomes an empty target, so ConnectMedia gives up before it
          // makes any channel.
          type = ConnectType::kDirectUdp;
          *name = own_.intercom_host;
          *target = own_.intercom_port != 0 ? std::to_string(own_.intercom_port) : "";
          break;
        default:
          break;
      }
    }
    last_conference_name_ = *name;
  }
  NoteCall(received_from, KXL_RECEIVED);
  return type;
}

// Both channels must already exist in the current slot. The two starts differ only in the event
// they signal. Where both are started, the send side goes first and a failure there leaves the
// receive side unstarted; false can therefore mean one channel is running, and the caller resets
// them.
bool BrokerSession::StartMediaChannels(ConnectType type, const std::string& name,
                                       const std::string& target, const std::string& own_user,
                                       const std::string& other_user, kx::Event& send_done,
                                       kx::Event& receive_done) {
  ConferenceRecord& current = slots_[current_slot_];
  SendChannel& send = *current.send_channel;
  ReceiveChannel& receive = *current.receive_channel;
  ChannelStart start;
  start.conference = name;
  start.own_user = own_user;
  start.other_user = other_user;
  start.target = target;
  start.tracks = stream_tracks_;
  start.timeout_ms = kDefaultStreamTimeoutMs;
  ChannelStart send_start = start;
  send_start.done = &send_done;
  ChannelStart receive_start = start;
  receive_start.done = &receive_done;
  switch (type) {
    case ConnectType::kBroker:
      return channels_->StartConnect(send, send_start) &&
             channels_->StartConnect(receive, receive_start);
    case ConnectType::kAcceptBoth: {
      // Only the peer's pinged addresses may hand us the call's streams.
      const std::vector<std::string> peers = HostsOf(current.endpoints);
      channels_->SetPeerAddresses(send, peers);
      channels_->SetPeerAddresses(receive, peers);
      channels_->SetSocketMode(receive, true);
      return channels_->StartAccept(send, send_start) &&
             channels_->StartAccept(receive, receive_start);
    }
    case ConnectType::kSelf:
      // In this mode the session connects to its own accepting channel, so the addresses expected
      // there are its own endpoints.
      channels_->SetPeerAddresses(receive, HostsOf(own_.endpoints));
      return channels_->StartConnect(send, send_start) &&
             channels_->StartAccept(receive, receive_start);
    case ConnectType::kDirectUdp: {
      uint32_t port = 0;
      for (const char digit : target) {
        // Testing the range before multiplying keeps the sum within 32 bits: the largest value let
        // through is 65535, giving at most 655359. "655360" stops at its sixth digit, when port is
        // 65536; "70000" passes the loop and is refused by the check after it, as is an empty
        // text, which leaves port at 0.
        if (digit < '0' || digit > '9' || port > 0xFFFF) return false;
        port = port * 10 + static_cast<uint32_t>(digit - '0');
      }
      if (port == 0 || port > 0xFFFF) return false;
      return channels_->StartDirectUdp(send, static_cast<uint16_t>(port), name);
    }
    case ConnectType::kSendOnly:
      return channels_->StartConnect(send, send_start);
    case ConnectType::kConnectBoth:
      channels_->SetSocketMode(send, true);
      return channels_->StartConnect(send, send_start) &&
             channels_->StartConnect(receive, receive_start);
  }
  return false;
}

// A signalled event alone does not count as success: each channel must also be in the state that
// matches how it was started, so kSelf expects one connecting and one accepting. The states must
// stay in step with the starts in StartMediaChannels.
bool BrokerSession::MediaConnected(ConnectType type) {
  const ConferenceRecord& current = slots_[current_slot_];
  const int send = channels_->State(*current.send_channel);
  const int receive = channels_->State(*current.receive_channel);
  switch (type) {
    case ConnectType::kBroker:
    case ConnectType::kConnectBoth:
      return send == kStreamStateConnecting && receive == kStreamStateConnecting;
    case ConnectType::kAcceptBoth:
      return send == kStreamStateAccepting && receive == kStreamStateAccepting;
    case ConnectType::kSelf:
      return send == kStreamStateConnecting && receive == kStreamStateAccepting;
    case ConnectType::kDirectUdp:
      return true;
    case ConnectType::kSendOnly:
      return send == kStreamStateConnecting;
  }
  return false;
}

// Runs the whole connect and blocks until it is decided. Each path ends in exactly one WM_KX_MEDIA
// post, connected or failed. The other party's name may be empty, but the conference, the target
// and the own user name may not.
void BrokerSession::ConnectMedia() {
  std::string name;
  std::string target;
  const ConnectType type = MediaTarget(&name, &target);
  char own_user[kNameBufferBytes] = {};
  char other_user[kNameBufferBytes] = {};
  GetMyName(own_user, nullptr, nullptr);
  GetOtherName(other_user, nullptr, nullptr);
  const std::size_t index = current_slot_;
  if (name.empty() || target.empty() || own_user[0] == '\0') {
    PostToHost(WM_KX_MEDIA, KXM_MEDIA_FAILED, 0);
    return;
  }
  {
    // The take functions move these pointers out under the same lock.
    std::lock_guard lock(lock_);
    ConferenceRecord& current = slots_[index];
    current.send_channel = channels_->MakeSendChannel();
    current.receive_channel = channels_->MakeReceiveChannel();
  }
  // Auto-reset matters here: a wake uses the signal up, so a finished send side cannot wake the
  // loop again while the receive side is still pending.
  kx::Event send_done(kx::Event::Mode::kAutoReset, false);
  kx::Event receive_done(kx::Event::Mode::kAutoReset, false);
  bool connected =
      slots_[index].send_channel && slots_[index].receive_channel &&
      StartMediaChannels(type, name, target, own_user, other_user, send_done, receive_done);
  // The intercom's UDP start needs no wait; the owner of a created conference only sends.
  bool wait_send = connected && type != ConnectType::kDirectUdp;
  bool wait_receive = wait_send && type != ConnectType::kSendOnly;
  // One deadline covers both channels. With a limit of 10000 ms and the send side done after 4000,
  // the receive side has 6000 left.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(media_timeout_ms_);
  while (connected && (wait_send || wait_receive)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      connected = false;
      break;
    }
    // The order fixes the indexes tested below: 0 stop, 1 abort, 2 send, 3 receive. Any other
    // result, a time-out included, ends the connect as failed.
    const kx::WaitHandle handles[] = {
        kx::WaitHandle::Of(stop_event()), kx::WaitHandle::Of(media_abort_),
        kx::WaitHandle::Of(send_done), kx::WaitHandle::Of(receive_done)};
    const int woke = kx::WaitAny(handles, nullptr, static_cast<uint32_t>(left.count()));
    if (woke == 2) {
      wait_send = false;
    } else if (woke == 3) {
      wait_receive = false;
    } else {
      // The stop is the session loop's to see as well.
      if (woke == 0) stop_event().Set();
      connected = false;
    }
  }
  if (connected) connected = MediaConnected(type);
  if (!connected) {
    ResetMediaChannels(index);
    PostToHost(WM_KX_MEDIA, KXM_MEDIA_FAILED, 0);
    return;
  }
  PostToHost(WM_KX_MEDIA, KXM_MEDIA_CONNECTED, 0);
}

// Ownership passes to the caller and the slot keeps null, so a second call returns null. Null also
// comes back when the session thread could not run the step, as the KXE_BUSY result is dropped.
std::unique_ptr<SendChannel> BrokerSession::TakeSendStream() {
  std::unique_ptr<SendChannel> taken;
  OnSessionThread(
      [&] {
        std::lock_guard lock(lock_);
        taken = std::move(slots_[current_slot_].send_channel);
        return 0;
      },
      KXE_BUSY);
  return taken;
}

std::unique_ptr<ReceiveChannel> BrokerSession::TakeReceiveStream() {
  std::unique_ptr<ReceiveChannel> taken;
  OnSessionThread(
      [&] {
        std::lock_guard lock(lock_);
        taken = std::move(slots_[current_slot_].receive_channel);
        return 0;
      },
      KXE_BUSY);
  return taken;
}

// In kbps, from the current slot's capabilities; 0 also stands for a step that could not run.
int32_t BrokerSession::PeerReceiveBandwidth() {
  return OnSessionThread(
      [&] { return static_cast<int>(slots_[current_slot_].caps.bandwidth_kbps()); }, 0);
}

void BrokerSession::ReportConferenceEnd(uint64_t sent_bytes, uint64_t received_bytes,
                                        uint64_t connected_ms) {
  OnSessionThread(
      [&] {
        ReportLastConference(sent_bytes, received_bytes, connected_ms);
        return 0;
      },
      0);
}

int BrokerSession::AcceptCall() {
  return OnSessionThread([&] { return Accept(); }, KXE_BUSY);
}

int BrokerSession::RejectCall() {
  return OnSessionThread([&] { return Reject("", ""); }, 0);
}

int BrokerSession::HangupCall() {
  // A media connect under way ends at once, before the hang-up queued behind it runs.
  media_abort_.Set();
  constexpr int kNotRun = -1;
  // The fallback value tells that no hang-up ran. The abort is then withdrawn, or it would fail
  // the next media connect at its first wait.
  if (OnSessionThread([&] { return Hangup(); }, kNotRun) == kNotRun) media_abort_.Reset();
  return 0;
}

// The value of how is compared with kBanKick: equal kicks, lower ignores, higher bans. Ban reports
// success as nonzero, so its result is turned into 0 for success and KXE_BUSY for failure. A null
// user also gives KXE_BUSY.
int BrokerSession::BanUser(const char* user, int how) {
  if (user == nullptr) return KXE_BUSY;
  const std::string name = CutText(user, kMaxRecordTextBytes);
  return OnSessionThread(
      [&] {
        if (how == kBanKick) return Kick(name);
        if (how < kBanKick) return Ignore(name);
        return Ban(name) != 0 ? 0 : static_cast<int>(KXE_BUSY);
      },
      KXE_BUSY);
}

}  // namespace morvelta
