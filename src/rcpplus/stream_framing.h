// Framing of the streaming connection between our RtpStreamer and a camera (the protocol is
// written down in docs/RCPPLUS_STREAMING.md). Portable: it sees only bytes, so it is tested
// under the sanitizers and fuzzed.
//
//    0                   1                   2                   3
//    0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   |  magic 0x52   |     type      |        payload length         |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//
// Nothing is lenient here: the peer is our own protocol, so a wrong magic, an unknown type or a
// length outside the type's bounds is garbage and ends the connection rather than being skipped
// (resynchronising on a byte stream would hand the parser random bytes as RTP).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace rcpplus {

constexpr uint8_t kFrameMagic = 0x52;
constexpr size_t kFrameHeaderSize = 4;

enum class FrameType : uint8_t {
  kConnect = 0x01,
  kConnected = 0x02,
  kPacket = 0x03,
  kTransmit = 0x04,
  kBye = 0x05,
};

// Bounds of each type's payload, inclusive.
struct FrameBounds {
  uint16_t min;
  uint16_t max;
};
std::optional<FrameBounds> BoundsOf(uint8_t type);

struct Frame {
  FrameType type = FrameType::kBye;
  std::vector<uint8_t> payload;
};

// Incremental reader: bytes go in as they come off the socket, whole frames come out.
class FrameParser {
 public:
  enum class Result { kNeedMore, kFrame, kError };

  // Appends bytes; call Next until it stops returning kFrame.
  void Feed(std::span<const uint8_t> bytes);
  // kFrame fills `frame`; kError is sticky (the stream cannot be trusted any more).
  Result Next(Frame& frame);
  size_t Buffered() const { return buffer_.size() - start_; }

 private:
  std::vector<uint8_t> buffer_;
  size_t start_ = 0;
  bool failed_ = false;
};

// The camera's answer to CONNECT, as the connection callback reads it.
struct ConnectedInfo {
  uint32_t word = 0;  // tag << 16 | data type << 8 | flags
  uint32_t clientId = 0;
  uint32_t error = 0;
};
std::optional<ConnectedInfo> ParseConnected(std::span<const uint8_t> payload);

struct ConnectRequest {
  uint16_t mode = 0;
  uint16_t coding = 0;
  uint8_t value = 0;
  uint32_t arg1 = 0;
  uint32_t arg2 = 0;
  uint32_t clientId = 0;
};

std::vector<uint8_t> BuildFrame(FrameType type, std::span<const uint8_t> payload);
std::vector<uint8_t> BuildConnect(const ConnectRequest& request);
std::vector<uint8_t> BuildBye(uint32_t reason);
// One TRANSMIT frame; empty when `data` does not fit a frame.
std::vector<uint8_t> BuildTransmit(uint8_t payloadType, std::span<const uint8_t> data);

// Status code of an HTTP response head ("HTTP/1.1 101 ..."), or nullopt for anything else.
std::optional<int> ParseStatusLine(const std::string& head);

// Splits "scheme://user:password@host:port". The password may hold ':' and '@' (the last '@'
// ends it); false when the host or the port is missing or the port is not 1..65535.
struct StreamUrl {
  std::string scheme, user, password, host;
  uint16_t port = 0;
};
bool ParseStreamUrl(const std::string& url, StreamUrl& out);
std::string EncodeBase64(const std::string& text);

}  // namespace rcpplus
