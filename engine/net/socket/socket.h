#pragma once

// Every TCP and UDP connection of the engine: overlapped reads and writes signalled by
// readiness (the transport thread and the stream receivers wait on GetWriteEvent /
// GetReadEvent), and blocking helpers that wait inside a shared millisecond budget
// (handshakes, proxy negotiation, ping, bandwidth test).
//
// Overlapped I/O on a non-blocking descriptor: starting a write may send at once; a write
// sent whole at once is reported by the next wait without blocking (its handle is
// signalled_now), because the descriptor may never become writable again. Starting a read
// never reads, so that the data is still there to make the descriptor readable. Wait* then
// does the I/O, waiting with poll() while the descriptor is not ready: -2 while the operation
// is still pending when the budget ends, -1 on an error or a closed peer, else the byte count.
//
// Budgets: unsigned milliseconds, decreased by the time spent (never below 0), 0 after a
// time-out, all ones never runs out. A budget of 0 makes every wait a poll.
//
// Threads: a socket belongs to one thread at a time, which starts and finishes its I/O and
// deletes it. Another thread may only call CloseSocketHandle(), which wakes any blocking
// call on the socket; the owner still deletes the object, which closes the descriptor.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "engine/core/base/base_object.h"
#include "engine/net/socket/budget_timer.h"
#include "engine/net/socket/socket_impl.h"
#include "platform/sys/clock.h"
#include "platform/sys/wait_handle.h"

namespace morvelta {

// One piece of a gathered write.
struct WritePiece {
  uint32_t length;
  const void* data;
};

class Socket;

// Breaks every wait on the socket from another thread: shuts the descriptor down in both
// directions and marks the socket cancelled (each later blocking call fails at once). It
// never closes the descriptor. Thread-safe.
void CloseSocketHandle(Socket& socket);

class Socket : public BaseObject {
 public:
  ~Socket() override;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool IsValid() const override { return true; }

  // Private heaps do not exist here: accepted (and ignored) unless I/O is in progress.
  bool SetBufferHeap(void* heap, void* lock);

  bool CreateWriteEvent();
  bool CreateReadEvent();
  void CloseWriteEvent();
  void CloseReadEvent();
  // What to wait on for the write / read in progress: POLLOUT, POLLIN (POLLIN|POLLRDHUP for a
  // zero-length read), signalled_now when it can finish without waiting. With nothing in
  // progress the handle never becomes ready.
  kx::WaitHandle GetWriteEvent() const;
  kx::WaitHandle GetReadEvent() const;

  // Each -1 .. kMaxSocketBufferBytes, else false. Applied (SO_SNDBUF / SO_RCVBUF) only on a
  // connected socket, and only what differs from the recorded size and is not -1.
  bool SetBufferSizes(int send_bytes, int receive_bytes);
  // On a connected socket: buffer size 0, recorded, unless already 0.
  bool ClearReceiveBuffer();
  bool ClearSendBuffer();

  int GetHandle() const { return impl_->fd; }
  int GetKind() const { return impl_->kind; }
  int GetState() const { return impl_->state; }
  int GetOrigin() const { return impl_->origin; }
  bool IsCancelled() const { return impl_->cancelled.load(std::memory_order_acquire); }
  // Readable once the socket is cancelled; waits that watch other descriptors add it.
  int CancelFd() const { return impl_->cancel.fd(); }

  // --- Overlapped writes. Refused while a write is in progress. ---
  // Copies the pieces into one owned buffer (a stream frame becomes one datagram).
  virtual bool GatherWrite(std::span<const WritePiece> pieces);
  // The caller keeps `buffer` alive until the write has finished.
  virtual bool Write(const void* buffer, int length);
  bool IsWriting() const { return impl_->write.in_progress; }
  bool IsWritePending() const { return impl_->write.in_progress && !impl_->write.signalled_now; }
  // -2 still pending when the budget ends, -1 error (the write is over), else bytes written.
  virtual int WaitWrite(uint32_t* budget_ms) = 0;

  // --- Overlapped reads. Refused while a read is in progress. ---
  // Into an owned buffer of `length` bytes, handed out by WaitRead. Length 0 only waits for
  // data or the peer's close.
  virtual bool StartReadOwn(int length) = 0;
  // Into the caller's buffer, kept alive until the read has finished.
  virtual bool StartReadInto(void* buffer, int length) = 0;
  bool IsReading() const { return impl_->read.in_progress; }
  bool IsReadPending() const { return impl_->read.in_progress && !impl_->read.signalled_now; }
  // -2 still pending when the budget ends, -1 error or peer closed (the read is over), else
  // the byte count. An owned buffer passes to *out (a null out fails the read); with the
  // caller's buffer *out is reset.
  virtual int WaitRead(uint32_t* budget_ms, std::unique_ptr<uint8_t[]>* out,
                       bool allow_partial) = 0;

  bool IsBusy() const { return IsWriting() || IsReading(); }
  bool IsPending() const { return IsWritePending() || IsReadPending(); }

  // Ends any I/O and closes the descriptor (after a shutdown when bound or later); state 0.
  void Close();
  // Frees a buffer that WaitRead handed out.
  void FreeBuffer(std::unique_ptr<uint8_t[]> buffer) { buffer.reset(); }

  // --- Creation, listening, connecting ---
  // In state 0 make the descriptor of this socket's kind (state 1); later, whether the kind
  // matches.
  bool CreateTcp();
  bool CreateUdp();
  // Binds to host:port (SO_REUSEADDR) and listens; backlog 0 means the system maximum.
  // Port 0 lets the system choose (see LocalPort()).
  bool Listen(std::string_view host, uint16_t port, int backlog, bool conditional_accept);
  // Connects within the budget, a fresh descriptor per try; refused, unreachable and lookup
  // failures retry after kConnectRetryPauseMs while budget remains. With tune, TCP_NODELAY.
  bool Connect(std::string_view host, uint16_t port, uint32_t* budget_ms, bool tune);
  // A datagram socket bound to the local address and connected to the remote one (which may be
  // a broadcast address: SO_BROADCAST is set), with SO_REUSEADDR.
  bool OpenUdp(std::string_view local_host, uint16_t local_port, std::string_view remote_host,
               uint16_t remote_port);
  // The same bound to the any-address: the receiving side of a direct stream, which must hear
  // datagrams sent to a broadcast address. A socket bound to a unicast address does not on
  // Linux, and connect() would bind it to one, so this socket is not connected: it drops
  // datagrams from any other source than the remote address and port, and sends to them.
  bool OpenUdpOnAnyAddress(uint16_t local_port, std::string_view remote_host, uint16_t remote_port);

  // --- Blocking helpers within a budget ---
  // Bytes sent: all of them, fewer when the budget ends, -1 on an error or cancel. Sockets
  // never block, so restore_blocking has nothing to restore.
  int SendAll(const void* buffer, int length, uint32_t* budget_ms, bool restore_blocking);
  // Bytes received: all of them, fewer when the budget ends, -1 on an error, a closed peer or
  // cancel.
  int ReceiveExact(void* buffer, int length, uint32_t* budget_ms);
  // 1 readable, 0 time-out, -1 error or cancel.
  int WaitReadable(uint32_t* budget_ms);
  // One send / recv as the system answers it (-1 with errno, also when it would block).
  int SendRaw(const void* buffer, int length);
  int ReceiveRaw(void* buffer, int length);

  // Texts recorded at bind, connect and accept.
  const std::string& LocalAddress() const { return impl_->local_address; }
  const std::string& LocalPort() const { return impl_->local_port; }
  const std::string& PeerAddress() const { return impl_->peer_address; }
  const std::string& PeerPort() const { return impl_->peer_port; }
  const std::string& TargetAddress() const { return impl_->target_address; }
  const std::string& TargetPort() const { return impl_->target_port; }
  const std::string& BoundAddress() const { return impl_->bound_address; }
  const std::string& BoundPort() const { return impl_->bound_port; }

  int LastWriteError() const { return impl_->write.last_error; }
  int LastReadError() const { return impl_->read.last_error; }

 protected:
  Socket(int kind, const kx::Clock& clock);

  SocketImpl& impl() { return *impl_; }
  const SocketImpl& impl() const { return *impl_; }
  const kx::Clock& clock() const { return clock_; }

  // Takes over an accepted descriptor (state 4, origin 2).
  void AdoptAccepted(int fd, const Socket& listener, bool tune);
  // Records the start of a write of `length` bytes from `source` and tries one send.
  bool StartWrite(const uint8_t* source, int length);
  // One non-blocking send, to the datagram peer of a socket that is not connected.
  ssize_t SendOnce(const uint8_t* bytes, size_t length);
  void EndWrite();
  void EndRead();

  enum class IoDirection { kWrite, kRead };
  // AwaitIo's answer when the descriptor is ready and the I/O may go on.
  static constexpr int kIoReady = 0;
  // Waits for `events` on behalf of the write or read in progress: kIoReady, kSocketPending
  // when the budget ends, or kSocketFailed after a cancel (ECANCELED) or a failed poll
  // (errno), with the error recorded in that direction and its operation ended.
  int AwaitIo(IoDirection direction, short events, BudgetTimer& timer);

  // Records the texts of a connected descriptor.
  void RecordEndpoints();
  static bool Tune(int fd);

 private:
  friend void CloseSocketHandle(Socket& socket);

  bool Create(int kind);
  // Replaces the descriptor under fd_mutex, closing the old one.
  void ReplaceFd(int fd);
  bool TryConnectOnce(uint32_t address, uint16_t port, BudgetTimer& timer, int* error);
  bool OpenUdpAt(uint32_t local, uint16_t local_port, std::string_view remote_host,
                 uint16_t remote_port, bool connect_remote);

  std::unique_ptr<SocketImpl> impl_;
  const kx::Clock& clock_;
};

}  // namespace morvelta
