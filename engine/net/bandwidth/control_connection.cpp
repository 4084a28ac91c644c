/*
 * Opens the control connection for one direction: searches the endpoint's entries for a
 * connection, sends the hello and turns the reply into an answer code. Budget, entry index and
 * attempt count live in the object, so a repeated search within Open carries on from the one
 * before instead of starting afresh. Each step is announced through the context's Event; a false
 * from it closes the socket, if one is open, and ends with the cancelled answer.
 */
#include "engine/net/bandwidth/control_connection.h"

#include <vector>

#include "engine/core/config/config_key.h"
#include "engine/core/endpoint/endpoint_list.h"
#include "engine/net/bandwidth/bandwidth_constants.h"
#include "engine/net/connect/connect_observer.h"
#include "engine/net/connect/net_connect.h"
#include "engine/net/core/handshake_io.h"
#include "engine/net/handshake/bandwidth_hello.h"
#include "engine/net/handshake/handshake_message.h"

namespace morvelta {
namespace {

// Reports each connect attempt as event 2 and stops the search when the test is cancelled or
// the listener says so.
class AttemptObserver final : public ConnectObserver {
 public:
  AttemptObserver(const BandwidthRunContext& context, long& attempts)
      : context_(context), attempts_(attempts) {}

  bool OnAttempt(int /*index*/, const Endpoint& endpoint) override {
    if (!context_.cancel->cancelled()) {
      // Counts in the owner's attempts_, so the numbers run on over searches: after three attempts
      // in the first search, the next search begins with 4.
      ++attempts_;
      // A cancel that came while the listener had the event keeps the attempt from starting.
      if (context_.Event(kBwtEventAttempt, attempts_, nullptr, &endpoint) &&
          !context_.cancel->cancelled()) {
        return true;
      }
    }
    // Lets Open tell a search that was stopped from one in which no entry connected, as both give
    // a null socket.
    stopped_ = true;
    return false;
  }

  bool stopped() const { return stopped_; }

 private:
  const BandwidthRunContext& context_;
  long& attempts_;
  bool stopped_ = false;
};

void Close(std::shared_ptr<TcpSocket>& socket) {
  if (!socket) return;
  // Closes the handle explicitly, since dropping this reference ends nothing while a Cancel under
  // way still holds another.
  CloseSocketHandle(*socket);
  socket.reset();
}

}  // namespace

ControlConnection::ControlConnection(const BandwidthRunContext& context, int direction)
    : context_(context), direction_(direction), budget_ms_(context.config.control_budget_ms) {}

std::unique_ptr<TcpSocket> ControlConnection::Connect(bool& stopped) {
  AttemptObserver observer(context_, attempts_);
  std::unique_ptr<TcpSocket> socket = NetConnect(context_.server_name.c_str(), &budget_ms_, &index_,
                                                 &observer, false, &context_.cancel->connects());
  stopped = observer.stopped();
  return socket;
}

int ControlConnection::Open(std::shared_ptr<TcpSocket>& out) {
  out.reset();
  if (!context_.Event(kBwtEventConnecting, direction_)) return kBwtAnswerCancelled;

  BandwidthTestHello hello;
  hello.direction = direction_ == kBwtUpward ? kBandwidthClientSends : kBandwidthServerSends;
  hello.duration_ms = context_.plan.duration_ms;
  hello.packet_bytes = context_.plan.packet_bytes;
  hello.interval_ms = context_.plan.interval_ms;
  hello.server = context_.server_name;
  std::vector<uint8_t> hello_bytes;
  // The name's length was checked when the test started.
  if (!BuildBandwidthTestHello(hello, hello_bytes)) return kBwtAnswerBadArguments;

  for (int hellos = 0; hellos < kMaxBwtHelloAttempts; ++hellos) {
    if (context_.cancel->cancelled()) return kBwtAnswerCancelled;
    bool stopped = false;
    std::unique_ptr<TcpSocket> connected = Connect(stopped);
    if (!connected) {
      if (stopped || context_.cancel->cancelled()) return kBwtAnswerCancelled;
      return context_.Event(kBwtEventConnectFailed, direction_) ? kBwtAnswerConnectFailed
                                                                : kBwtAnswerCancelled;
    }
    std::shared_ptr<TcpSocket> socket(std::move(connected));
    context_.cancel->Watch(socket);
    if (!context_.Event(kBwtEventConnected, direction_)) {
      Close(socket);
      return kBwtAnswerCancelled;
    }
    // When an entry other than the first connected, this configured budget replaces what the
    // search left over. Hello, reply and any later search draw on the new value; with entry 1 the
    // rest of the old budget stays in force.
    if (index_ != 1) budget_ms_ = context_.config.control_budget_after_first_entry_ms;
    if (!context_.Event(kBwtEventHelloSending, direction_)) {
      Close(socket);
      return kBwtAnswerCancelled;
    }

    const uint32_t sent_at_ms = context_.clock.NowMs();
    std::vector<uint8_t> reply;
    bool answered = false;
    uint8_t result = 0;
    // A failure in any of the three steps leaves `answered` false, which counts as a used hello
    // but not as a refusal.
    if (SendHandshake(*socket, hello_bytes, &budget_ms_) &&
        ReceiveHandshake(*socket, &budget_ms_, reply) &&
        ParseBandwidthTestReplyBody(HandshakeBody(reply), result)) {
      answered = true;
      // Covers sending the hello and waiting for the reply, not the connect. It is stored for a
      // busy or refusing reply too, and a later reply overwrites it.
      const uint32_t response_ms = kx::ElapsedMs(context_.clock.NowMs(), sent_at_ms);
      if (direction_ == kBwtUpward) {
        context_.result.up_response_ms = response_ms;
      } else {
        context_.result.down_response_ms = response_ms;
      }
    }

    if (answered && result == kBandwidthReplyAccepted) {
      // Only an entry that accepted the hello is moved to the front; merely connecting is not
      // enough.
      if (index_ != 1) {
        EndpointList(context_.server_name.c_str(), ConfigKey::kCurrentUser)
            .MoveConnectToFront(index_);
      }
      if (!context_.Event(kBwtEventHelloAccepted, direction_)) {
        Close(socket);
        return kBwtAnswerCancelled;
      }
      // Handed over only after the listener has agreed, so `out` stays null with every other
      // answer.
      out = std::move(socket);
      return kBwtAnswerFinished;
    }

    const bool go_on = context_.Event(kBwtEventHelloRefused, answered ? result : 0);
    Close(socket);
    if (!go_on) return kBwtAnswerCancelled;
    // A busy reply or no reply leads to another hello on a new connection; any other refusal is
    // final. For example, busy, then no reply, then accepted ends with the finished answer on the
    // third pass.
    if (answered && result != kBandwidthReplyBusy) return kBwtAnswerHelloRefused;
  }
  return kBwtAnswerHelloRefused;
}

}  // namespace morvelta
