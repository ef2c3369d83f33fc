// Our RCP+ streaming client: the camera's MPEG-4 video in, G.711 audio out, over one TCP
// connection per stream (protocol: docs/RCPPLUS_STREAMING.md).
//
// Threads: connectVideo makes the TCP connection and sends the request on the caller's thread;
// one receive thread per connection (the library's own thread) then reads the camera's answer
// and its packets and calls the connection and receiver callbacks. A callback never runs after
// the call that removes it has returned, so a caller may free its context right after. No lock
// of the library is held while a callback runs: the removal waits for a call in flight instead,
// except on the receive thread itself (a callback that removes itself), which cannot wait for
// the call it is in. Such a caller must not end or delete the client on that thread either
// (isReceiveThread tells it so); another thread must.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "rcpplus/rcp_input_stream.h"
#include "rcpplus/stream_framing.h"

namespace rcpplus {

// What the connection callback reads: the camera's answer to a stream request.
struct RcpHeader {
  uint32_t word = 0;      // command tag << 16 | data type << 8 | flags (0x30 read, 0x31 write)
  uint32_t clientId = 0;  // the requesting client's own identifier
  uint32_t error = 0;     // 0 on success

  uint16_t tag() const { return static_cast<uint16_t>(word >> 16); }
  uint8_t dataType() const { return static_cast<uint8_t>(word >> 8); }
  uint8_t flags() const { return static_cast<uint8_t>(word); }
};

// Errors the library itself puts into an RcpHeader; other values are the camera's.
constexpr uint32_t kErrorConnectFailed = 0x100;
constexpr uint32_t kErrorTimeout = 0x101;
constexpr uint32_t kErrorProtocol = 0x102;
constexpr uint32_t kErrorUnauthorized = 0x103;
constexpr uint32_t kErrorClosed = 0x104;

using ConnectionCallback = void (*)(void* context, const RcpHeader* header, RcpInputStream* stream);
using ReceiverCallback = void (*)(void* context, uint8_t payloadType, const uint8_t* bytes, uint32_t length);

class RcpClient {
 public:
  RcpClient();
  virtual ~RcpClient();
  RcpClient(const RcpClient&) = delete;
  RcpClient& operator=(const RcpClient&) = delete;

  // Removes the connection callback if it is this pair; returns once no call of it runs (at
  // once on the receive thread).
  void unregisterCallback(ConnectionCallback callback, void* context);
  // Ends the connection: the receive thread is joined and the socket closed. Safe to repeat.
  void disconnect();
  // True on this client's receive thread (inside one of its callbacks).
  bool isReceiveThread() const;
  // Any thread, never blocks: a connect in progress gives up at its next poll step, a send or
  // receive in progress fails at once (the socket is shut down), and no later connect is made.
  // The client is then only good for disconnect and delete.
  void abort();

  uint32_t clientId() const { return clientId_; }
  // True once the camera ended the connection (closed it, refused the stream, sent garbage or
  // never answered); false while it runs and after our own disconnect.
  bool connectionEnded() const { return ended_.load(); }

 protected:
  // Called on the receive thread for each PACKET frame.
  virtual void OnPacket(uint8_t payloadType, const uint8_t* bytes, uint32_t length) = 0;

  bool Open(const std::string& host, uint16_t port, uint32_t timeoutMs, const std::string& request);
  void CloseSocket();
  bool SendAll(const uint8_t* data, size_t size);
  void Stop(bool sayBye);
  bool Alive() const { return alive_.load() && !aborted_.load(); }
  void SetConnectionCallback(ConnectionCallback callback, void* context);

  // Guards the callbacks and their contexts; never held while one runs. A call in flight is
  // counted, and a removal waits for the count to drop.
  std::mutex callbackLock_;
  std::condition_variable callbacksIdle_;
  uint32_t callbacksInFlight_ = 0;  // guarded by callbackLock_
  // Waits (callbackLock_ held through `lock`) until no callback runs, unless this is the
  // receive thread, which would wait for itself.
  void WaitForCallbacks(std::unique_lock<std::mutex>& lock);
  // Brackets one callback call made without the lock.
  void EnterCallback();
  void LeaveCallback();

 private:
  void ReceiveLoop(uint32_t timeoutMs);
  void ReportConnection(uint32_t word, uint32_t clientId, uint32_t error);

  const uint32_t clientId_;
  bool winsockStarted_ = false;
  std::atomic<uintptr_t> socket_;  // SOCKET; INVALID_SOCKET when closed (under socketLock_)
  std::mutex socketLock_;          // held to close the socket or shut it down from abort
  std::atomic<bool> aborted_{false};
  std::atomic<uint32_t> sendTimeoutMs_{5000};  // how long a send may wait for the camera to read
  std::mutex sendLock_;
  std::thread thread_;
  std::atomic<std::thread::id> receiveThread_{};
  std::atomic<bool> stop_{false};
  std::atomic<bool> alive_{false};
  std::atomic<bool> ended_{false};                   // CONNECTED came with error 0 and the connection holds
  ConnectionCallback connectionCallback_ = nullptr;  // guarded by callbackLock_
  void* connectionContext_ = nullptr;                // guarded by callbackLock_
};

class RtpStreamer : public RcpClient {
 public:
  static constexpr uint16_t kModeReceiver = 0;
  static constexpr uint16_t kModeSender = 1;

  // `url` is "http://user:password@host:port"; "https" is not served (connectVideo then fails).
  RtpStreamer(const char* url, uint16_t mode);
  ~RtpStreamer() override;

  // Connects and asks for the stream; the camera's answer comes later through `callback`.
  // False when the URL is unusable, the TCP connection cannot be made within `timeoutMs` or a
  // stream was already asked for.
  bool connectVideo(uint32_t timeoutMs, uint16_t coding, uint8_t value, uint32_t arg1, uint32_t arg2,
                    ConnectionCallback callback, void* context);
  // A null callback and context remove the receiver; the call returns once no call of it runs.
  void registerReceiverCallback(bool enable, ReceiverCallback callback, void* context);
  // Sends `length` bytes as one piece; returns the count accepted (0 when the stream is not
  // running or the camera did not take them within the time-out).
  uint32_t transmit(uint8_t payloadType, const uint8_t* data, uint32_t length, uint32_t flags);
  // Says goodbye to the camera and ends the stream.
  void disconnectVideo();

  bool validUrl() const { return valid_; }

 protected:
  void OnPacket(uint8_t payloadType, const uint8_t* bytes, uint32_t length) override;

 private:
  const uint16_t mode_;
  bool valid_ = false;
  std::string host_;
  uint16_t port_ = 0;
  std::string authorization_;  // base64 of "user:password", empty without a user
  bool requested_ = false;
  ReceiverCallback receiver_ = nullptr;  // guarded by callbackLock_
  void* receiverContext_ = nullptr;      // guarded by callbackLock_
};

}  // namespace rcpplus
