// A camera end of the streaming connection for tests of our RCP+ streaming library: listens on
// a loopback port, accepts one connection and runs the test's script on it, so each test plays
// a well-behaved or a hostile camera.
#pragma once

#include <winsock2.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "rcpplus/stream_framing.h"
#include "support/loopback_listener.h"

namespace vantrel::testing {

class FakeStreamCamera {
 public:
  using Script = std::function<void(FakeStreamCamera&)>;

  explicit FakeStreamCamera(Script script) : script_(std::move(script)) {
    listener_ = ListenOnLoopback(1, port_);
    thread_ = std::thread([this] {
      client_ = accept(listener_, nullptr, nullptr);
      if (client_ != INVALID_SOCKET && script_) script_(*this);
      // A script that returns hangs up, as a camera ending the connection.
      if (client_ != INVALID_SOCKET) shutdown(client_, SD_BOTH);
      done_.store(true);
    });
  }

  ~FakeStreamCamera() {
    stop_.store(true);
    if (client_ != INVALID_SOCKET) shutdown(client_, SD_BOTH);
    closesocket(listener_);  // ends an accept that never came
    if (thread_.joinable()) thread_.join();
    if (client_ != INVALID_SOCKET) closesocket(client_);
  }

  uint16_t Port() const { return port_; }
  std::string Url(const char* login = "service:camsim") const {
    return std::string("http://") + login + "@127.0.0.1:" + std::to_string(port_);
  }
  bool Stopping() const { return stop_.load(); }
  bool Done() const { return done_.load(); }

  // The request head up to the empty line; empty when the connection ended first.
  std::string ReadHead() {
    std::string head;
    char c;
    while (head.size() < 65536 && recv(client_, &c, 1, 0) == 1) {
      head += c;
      if (head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0) return head;
    }
    return {};
  }
  bool ReadExactly(std::vector<uint8_t>& out, size_t n) {
    out.resize(n);
    size_t got = 0;
    while (got < n) {
      const int r = recv(client_, reinterpret_cast<char*>(out.data() + got), static_cast<int>(n - got), 0);
      if (r <= 0) return false;
      got += static_cast<size_t>(r);
    }
    return true;
  }
  // The next frame from the streamer, or false when the connection ended.
  bool ReadFrame(rcpplus::Frame& frame) {
    std::vector<uint8_t> bytes;
    if (!ReadExactly(bytes, 4)) return false;
    rcpplus::FrameParser parser;
    parser.Feed(bytes);
    const size_t length = (size_t{bytes[2]} << 8) | bytes[3];
    if (!ReadExactly(bytes, length)) return false;
    parser.Feed(bytes);
    return parser.Next(frame) == rcpplus::FrameParser::Result::kFrame;
  }
  // Reads the head and the CONNECT frame; the client id it asked with.
  bool ReadRequest(uint32_t& clientId, std::string* head = nullptr) {
    std::string h = ReadHead();
    if (head) *head = h;
    rcpplus::Frame frame;
    if (h.empty() || !ReadFrame(frame) || frame.type != rcpplus::FrameType::kConnect) return false;
    const auto& p = frame.payload;
    clientId = (uint32_t{p[13]} << 24) | (uint32_t{p[14]} << 16) | (uint32_t{p[15]} << 8) | p[16];
    request_ = p;
    return true;
  }
  void Send(const std::string& text) { Send(std::vector<uint8_t>(text.begin(), text.end())); }
  void Send(const std::vector<uint8_t>& bytes) {
    send(client_, reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), 0);
  }
  void Accept(uint32_t clientId, uint32_t error = 0) {
    Send("HTTP/1.1 101 Switching Protocols\r\nUpgrade: rcpplus-stream/1\r\n\r\n");
    const uint8_t payload[12] = {0xFF,
                                 0xCC,
                                 0x00,
                                 0x31,
                                 static_cast<uint8_t>(clientId >> 24),
                                 static_cast<uint8_t>(clientId >> 16),
                                 static_cast<uint8_t>(clientId >> 8),
                                 static_cast<uint8_t>(clientId),
                                 static_cast<uint8_t>(error >> 24),
                                 static_cast<uint8_t>(error >> 16),
                                 static_cast<uint8_t>(error >> 8),
                                 static_cast<uint8_t>(error)};
    Send(rcpplus::BuildFrame(rcpplus::FrameType::kConnected, payload));
  }
  void SendRtp(uint16_t sequence, bool marker, size_t payloadSize, uint8_t payloadType = 34) {
    std::vector<uint8_t> packet = {0xFF,
                                   0x80,
                                   static_cast<uint8_t>((marker ? 0x80 : 0) | payloadType),
                                   static_cast<uint8_t>(sequence >> 8),
                                   static_cast<uint8_t>(sequence),
                                   0,
                                   0,
                                   0x10,
                                   0,
                                   1,
                                   2,
                                   3,
                                   4};
    packet.resize(packet.size() + payloadSize, 0x5A);
    Send(rcpplus::BuildFrame(rcpplus::FrameType::kPacket, packet));
  }
  // Holds the connection open without reading until the test ends it.
  void Stall() {
    while (!Stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::vector<uint8_t>& Request() const { return request_; }

 private:
  Script script_;
  SOCKET listener_ = INVALID_SOCKET;
  std::atomic<SOCKET> client_{INVALID_SOCKET};
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::vector<uint8_t> request_;
};

// A camera that vanished: its address takes no new connection (the listener's backlog is full,
// so the SYN goes unanswered) and a connect hangs until its time-out.
class VanishedCamera {
 public:
  VanishedCamera() {
    listener_ = ListenOnLoopback(0, port_);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port_);
    for (int i = 0; i < 4; ++i) {
      SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
      u_long nonBlocking = 1;
      ioctlsocket(s, FIONBIO, &nonBlocking);
      connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address));
      fillers_.push_back(s);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ~VanishedCamera() {
    for (SOCKET s : fillers_) closesocket(s);
    closesocket(listener_);
  }
  uint16_t Port() const { return port_; }
  std::string Url() const { return "http://service:camsim@127.0.0.1:" + std::to_string(port_); }

 private:
  SOCKET listener_;
  uint16_t port_ = 0;
  std::vector<SOCKET> fillers_;
};

}  // namespace vantrel::testing
