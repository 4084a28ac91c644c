/*
 * Drives a session by hand on the test's own thread and records what it posts to its host window.
 * A test makes the session, switches it to a server and then delivers messages: entries are
 * serialized to body bytes, the bytes are wrapped in an envelope, and the envelope's view goes
 * straight to the session's dispatch. The posts that result are kept under a mutex, so another
 * thread may post while the test reads. The order matters: the home broker and endpoint name used
 * as default addresses are read from the session at delivery, so the switch has to come first.
 */
#include "tests/engine/session/session_fixture.h"

#include <stdlib.h>

#include <fstream>

#include "engine/core/config/config_values.h"
#include "engine/core/servers/server_list.h"
#include "engine/net/transport/envelope_format.h"
#include "engine/session/session_constants.h"

namespace morvelta::testing {

void RecordingHost::OnPost(void* user, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  auto* self = static_cast<RecordingHost*>(user);
  const Post post{msg, wparam, lparam};
  // The reaction is copied under the lock and run after it is released. The mutex is not
  // recursive, so a reaction that calls Posts, Clear or SetReaction would otherwise deadlock, and
  // one that replaces itself would destroy the function being run.
  std::function<void(const Post&)> reaction;
  {
    std::lock_guard lock(self->mutex_);
    self->posts_.push_back(post);
    reaction = self->reaction_;
  }
  if (reaction) reaction(post);
}

std::vector<RecordingHost::Post> RecordingHost::Posts() const {
  std::lock_guard lock(mutex_);
  return posts_;
}

std::vector<uint32_t> RecordingHost::Words() const {
  std::lock_guard lock(mutex_);
  std::vector<uint32_t> words;
  for (const Post& post : posts_) {
    if (post.msg == WM_KX_EVENT) words.push_back(static_cast<uint32_t>(post.wparam));
  }
  return words;
}

void RecordingHost::Clear() {
  std::lock_guard lock(mutex_);
  posts_.clear();
}

void RecordingHost::SetReaction(std::function<void(const Post&)> reaction) {
  std::lock_guard lock(mutex_);
  reaction_ = std::move(reaction);
}

std::vector<uint8_t> Body(const std::vector<BodyEntry>& entries) {
  MessageContainer body;
  for (const BodyEntry& entry : entries) {
    if (const auto* number = std::get_if<int32_t>(&entry.value)) {
      body.AddInt(entry.name, *number);
    } else if (const auto* flag = std::get_if<bool>(&entry.value)) {
      body.AddBool(entry.name, *flag);
    } else if (const auto* text = std::get_if<std::string>(&entry.value)) {
      body.AddString(entry.name, text->c_str());
    } else if (const auto* bytes = std::get_if<std::vector<uint8_t>>(&entry.value)) {
      body.AddBinary(entry.name, bytes->data(), bytes->size());
    }
  }
  std::vector<uint8_t> wire;
  body.Serialize(wire);
  return wire;
}

std::unique_ptr<TestEnvelope> MakeEnvelope(int kind, const std::string& source,
                                           const std::string& destination,
                                           const std::string& service,
                                           const std::vector<uint8_t>& body, uint32_t message_id) {
  auto made = std::make_unique<TestEnvelope>();
  EnvelopeAddress address;
  address.source_endpoint = source;
  address.source_service = service;
  address.destination_endpoint = destination;
  address.destination_service = service;
  // Whatever is not a reply is built as a request, including a returned envelope and a kind the
  // engine does not know.
  const bool request = kind != kEnvelopeKindReply;
  EXPECT_TRUE(made->envelope.Build(request, message_id, address, kRequestTimeToLiveMs, body));
  if (kind == kEnvelopeKindReturned) {
    // The returned mark is set in the finished bytes, so the buffer is taken out, changed and
    // attached again before the view is made from it.
    std::vector<uint8_t> bytes = made->envelope.TakeBuffer();
    SetEnvelopeReturned(bytes);
    EXPECT_TRUE(made->envelope.Attach(bytes));
  }
  made->view = IncomingEnvelope::Of(made->envelope);
  // Set last, over what the envelope itself says: kind 5, for example, gives a view of kind 5 over
  // request bytes.
  made->view.kind = kind;
  return made;
}

kx::Message MakeEnvelopeMessage(uint32_t message_number, int kind, const std::string& source,
                                const std::string& destination, const std::string& service,
                                const std::vector<uint8_t>& body) {
  kx::Message message;
  message.msg = message_number;
  if (kind == kEnvelopeKindNone) return message;
  auto made = MakeEnvelope(kind, source, destination, service, body);
  // The bytes alone go on and the view is dropped, so an unknown kind arrives as a plain request.
  // The qualified name is needed because this function hides the engine's function of the same
  // name.
  return morvelta::MakeEnvelopeMessage(message_number, made->envelope.TakeBuffer());
}

void SessionTest::SetUp() {
  ServerStoreTest::SetUp();
  machine_id_path_ = dir_ + "/machine-id";
  std::ofstream(machine_id_path_) << "0123456789abcdef0123456789abcdef\n";
  ::setenv(kMachineIdFileVariable, machine_id_path_.c_str(), 1);
}

void SessionTest::TearDown() {
  // The session holds a plain pointer to the root node, so it goes first.
  session_.reset();
  root_.reset();
  ::unsetenv(kMachineIdFileVariable);
  ServerStoreTest::TearDown();
}

void SessionTest::MakeSession() {
  // On a second call this assignment destroys the old root while the old session still points to
  // it, so a caller resets session_ beforehand.
  root_ = std::make_unique<EngineNode>("Client", nullptr, nullptr, true);
  session_ = std::make_unique<BrokerSession>(root_.get(), transport_, clock_, random_);
  session_->PrepareStart(host_.window(), "");
}

void SessionTest::AddBroker(const std::string& name, uint16_t port, int32_t last_update) {
  Seed(name.c_str(), {Direct("127.0.0.1", port)});
  // The first four characters of the name serve as the server code: "TEST:2" is stored under
  // "TEST". A code of another length would give a wrong path.
  const std::string path =
      std::string(config::kKeyServers) + "\\" + name.substr(0, 4) + "\\" + name;
  WriteNumber(path.c_str(), config::kLastUpdate, last_update);
}

int SessionTest::SwitchTo(const char* server_id) {
  SetServer(server_id, "127.0.0.1", "5050");
  return session_->SwitchServer(server_id);
}

void SessionTest::Deliver(uint32_t message_number, int kind, const std::vector<uint8_t>& body,
                          const std::string& service, const std::string& source,
                          uint32_t message_id) {
  const std::string from = source.empty() ? session_->server().home_broker : source;
  auto made = MakeEnvelope(kind, from, session_->endpoint_name(), service, body, message_id);
  session_->Dispatch(message_number, made->view);
}

void SessionTest::DeliverLoginAnswer(const std::vector<BodyEntry>& entries, uint32_t message_id) {
  std::vector<BodyEntry> all = {{kKeyMethod, std::string(kMethodUserLoggedin)}};
  all.insert(all.end(), entries.begin(), entries.end());
  Deliver(kMsgLogin, kEnvelopeKindReply, Body(all), kServiceLogin, "", message_id);
}

}  // namespace morvelta::testing
