/*
 * Builds and tears down the set of receivers and answers questions across all their slots. The
 * constructor starts the playout thread; slots then fill and empty under receivers_mutex_, which
 * is also held while a request runs inside a child.
 */
#include "engine/media/receivers/receivers_node.h"

#include <mutex>

namespace morvelta {

ReceiversNode::ReceiversNode(EngineNode* root, MediaSession* session, KeyFrameSignals& signals,
                             const ReceiversContext& context)
    : EngineNode(kNodeName, root, nullptr, /*own_key=*/false),
      session_(session),
      signals_(signals),
      context_(context),
      scheduler_(std::make_unique<PlayoutScheduler>()),
      playback_(std::make_unique<AudioPlaybackNode>(this, context.audio)) {
  scheduler_->Start();
}

ReceiversNode::~ReceiversNode() {
  {
    std::lock_guard lock(receivers_mutex_);
    // Each receiver was built with a reference to the scheduler, so all of them are stopped and
    // destroyed before it is joined and freed.
    for (auto& receiver : receivers_) {
      if (receiver == nullptr) continue;
      receiver->Stop(/*close_channel=*/true);
      receiver.reset();
    }
  }
  scheduler_->StopAndJoin();
  scheduler_.reset();
  playback_.reset();
}

std::string ReceiversNode::render_audio_name() const {
  std::lock_guard lock(name_mutex_);
  return render_audio_name_;
}

int ReceiversNode::receiver_count() const {
  std::lock_guard lock(receivers_mutex_);
  int count = 0;
  for (const auto& receiver : receivers_) count += receiver != nullptr ? 1 : 0;
  return count;
}

int ReceiversNode::RouteToChild(std::string_view head, int op, const char* rest,
                                kx::Variant* value) {
  // "DisconnectReceiver" deletes receivers under this lock, never while a request is in one.
  std::lock_guard lock(receivers_mutex_);
  // The mutex is not recursive: code reached from here must not call receiver_count() or another
  // method that locks it.
  return EngineNode::RouteToChild(head, op, rest, value);
}

uint64_t ReceiversNode::OpenBytes() const {
  uint64_t bytes = 0;
  for (const auto& receiver : receivers_) {
    if (receiver != nullptr) bytes += receiver->GetTransferStats().bytes;
  }
  return bytes;
}

int32_t ReceiversNode::RateSum() const {
  // Summed in 64 bits so that adding up to 64 rates cannot overflow on the way; only the result is
  // narrowed.
  int64_t rate = 0;
  for (const auto& receiver : receivers_) {
    if (receiver != nullptr) rate += receiver->current_rate();
  }
  return static_cast<int32_t>(rate);
}

}  // namespace morvelta
