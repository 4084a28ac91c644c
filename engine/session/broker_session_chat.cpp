// Chat texts and remote commands: what the session sends for the program, what it queues
// from the brokers, and the look-ups the program makes by id.

#include <strings.h>

#include <mutex>

#include "engine/core/util/bounded_text.h"
#include "engine/session/broker_session.h"
#include "engine/session/chat_text.h"
#include "engine/session/session_results.h"

namespace morvelta {
namespace {

// Fills the caller's buffers from `entry`, or empties them without one. False when a buffer
// is missing (both are emptied then too).
bool CopyChatEntry(const ChatEntry* entry, char* sender, char* text) {
  const bool buffers = sender != nullptr && text != nullptr;
  if (entry == nullptr || !buffers) {
    if (sender != nullptr) sender[0] = '\0';
    if (text != nullptr) text[0] = '\0';
    return false;
  }
  // Both buffers, the sender's included, must hold KX_CHAT_TEXT_BYTES.
  CopyTextBounded(entry->from, sender, KX_CHAT_TEXT_BYTES);
  CopyTextBounded(entry->message, text, KX_CHAT_TEXT_BYTES);
  return true;
}

}  // namespace

// The arguments are copied into strings before the hop, and a null recipient becomes an empty one,
// which SendChat leaves out of the message. A return of 0 from the lambda says only that SendChat
// ran, since that reports no outcome.
int BrokerSession::SendMessage(const char* text, const char* recipient) {
  if (text == nullptr) return KXE_BUSY;
  const std::string clipped = ClipChatText(text);
  const std::string to = recipient != nullptr ? recipient : "";
  return OnSessionThread(
      [&] {
        SendChat(kMethodSendMessage, clipped, to);
        return 0;
      },
      KXE_BUSY);
}

int BrokerSession::SendCommand(const char* text, const char* recipient) {
  if (text == nullptr) return KXE_BUSY;
  // Unlike a chat text, a command is passed on at its full length, without ClipChatText.
  const std::string command = text;
  const std::string to = recipient != nullptr ? recipient : "";
  return OnSessionThread(
      [&] {
        SendChat(kMethodSendCommand, command, to);
        return 0;
      },
      KXE_BUSY);
}

// The entry belongs to the queue that HandleChat adds to, so the lock is held until its texts are
// copied and its type is read. An unknown id or a missing buffer gives -1.
int BrokerSession::GetChatMessage(int id, char* sender, char* text) const {
  std::lock_guard lock(lock_);
  const ChatEntry* entry = chat_queue_.Find(static_cast<uint32_t>(id));
  return CopyChatEntry(entry, sender, text) ? entry->type : -1;
}

void BrokerSession::GetCommandMessage(int id, char* sender, char* text) const {
  std::lock_guard lock(lock_);
  CopyChatEntry(command_queue_.Find(static_cast<uint32_t>(id)), sender, text);
}

void BrokerSession::SendChat(const char* method, const std::string& text,
                             const std::string& recipient) {
  const ConferenceRecord& current = slots_[current_slot_];
  const bool in_conference = current_slot_ != kIdleSlot && !current.conference_name.empty();
  MessageContainer body;
  body.AddString(kKeyMethod, method);
  body.AddString(kKeyFrom, own_.user_name.c_str());
  const bool chat = ::strcasecmp(method, kMethodSendMessage) == 0;
  if (chat) body.AddString(kKeyDisplayName, own_.display_name.c_str());
  if (!recipient.empty()) body.AddString(kKeyTo, recipient.c_str());
  if (chat && in_conference) body.AddString(kKeyConference, current.conference_name.c_str());
  body.AddString(kKeyMessage, text.c_str());
  // The current conference's broker takes the message when one is known, otherwise the home broker
  // does. This holds for commands too, although they carry no conference name.
  std::string destination = server_.home_broker;
  if (in_conference && !current.ConferenceBroker().empty()) {
    destination = std::string(current.ConferenceBroker());
  }
  SendRequest(kServiceChat, "", destination, body);
}

uint32_t BrokerSession::HandleChat(const IncomingEnvelope& envelope) {
  MessageContainer body;
  if (!body.Deserialize(envelope.body)) return KXE_BAD_REPLY;
  const char* message = body.GetString(kKeyMessage);
  if (message == nullptr) return kResultChatNotQueued;
  const char* from = body.GetString(kKeyFrom);
  const char* method = body.GetString(kKeyMethod);
  int32_t type = 0;
  // Read into a separate variable so that a missing or unreadable type leaves 0.
  if (int32_t read = 0; body.GetInt(kKeyType, read)) type = read;
  // A message with no method, or with one other than kMethodSendCommand in whatever letter case,
  // is queued as chat.
  const bool command = method != nullptr && ::strcasecmp(method, kMethodSendCommand) == 0;
  {
    // The entry and the newest id change under one lock, so a reader holding it never sees one
    // without the other. The flag is raised afterwards, when the entry can already be looked up.
    std::lock_guard lock(lock_);
    ChatQueue& queue = command ? command_queue_ : chat_queue_;
    const uint32_t id = queue.Add(from != nullptr ? from : "", message, type);
    (command ? newest_command_id_ : newest_chat_id_) = id;
  }
  RaiseFlags(command ? KXS_COMMAND : KXS_CHAT);
  return command ? KXE_COMMAND : KXE_CHAT;
}

}  // namespace morvelta
