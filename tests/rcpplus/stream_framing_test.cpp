#include "rcpplus/stream_framing.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace rcpplus {
namespace {

using Bytes = std::vector<uint8_t>;

// Feeds `input` in pieces of the given sizes (the rest in one piece) and collects the frames.
FrameParser::Result FeedInPieces(const Bytes& input, const std::vector<size_t>& pieces,
                                 std::vector<Frame>& frames) {
  FrameParser parser;
  size_t at = 0;
  size_t piece = 0;
  FrameParser::Result last = FrameParser::Result::kNeedMore;
  while (at < input.size()) {
    const size_t n = piece < pieces.size() ? std::min(pieces[piece++], input.size() - at) : input.size() - at;
    parser.Feed(std::span<const uint8_t>(input).subspan(at, n));
    at += n;
    Frame frame;
    while ((last = parser.Next(frame)) == FrameParser::Result::kFrame) frames.push_back(frame);
    if (last == FrameParser::Result::kError) return last;
  }
  return last;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes SomePacket(size_t size) {
  Bytes rtp(size);
  for (size_t i = 0; i < size; ++i) rtp[i] = static_cast<uint8_t>(i * 7);
  rtp[0] = 0xFF;  // payload type 255 in front of the RTP packet
  return rtp;
}

TEST(StreamFraming, FramesSurviveAnySplit) {
  ConnectRequest request{1, 0x000A, 3, 2, 0, 0x5A000001};
  const Bytes input = Concat({BuildConnect(request), BuildFrame(FrameType::kPacket, SomePacket(1400)),
                              BuildTransmit(0, Bytes(640, 0x55)), BuildBye(7)});
  std::mt19937 random(1234);
  for (int round = 0; round < 50; ++round) {
    std::vector<size_t> pieces;
    if (round == 0) pieces.assign(input.size(), 1);  // one byte at a time
    for (size_t total = 0; round > 0 && total < input.size();) {
      pieces.push_back(1 + random() % 300);
      total += pieces.back();
    }
    std::vector<Frame> frames;
    ASSERT_EQ(FeedInPieces(input, pieces, frames), FrameParser::Result::kNeedMore) << "round " << round;
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0].type, FrameType::kConnect);
    EXPECT_EQ(frames[0].payload, Bytes({0, 1, 0, 0x0A, 3, 0, 0, 0, 2, 0, 0, 0, 0, 0x5A, 0, 0, 1}));
    EXPECT_EQ(frames[1].payload, SomePacket(1400));
    EXPECT_EQ(frames[2].payload.size(), 641u);
    EXPECT_EQ(frames[3].payload, Bytes({0, 0, 0, 7}));
  }
}

TEST(StreamFraming, GarbageEndsTheStreamForGood) {
  struct Case {
    const char* what;
    Bytes input;
  };
  // clang-format off
  const Case cases[] = {
      {"wrong magic", {0x53, 0x03, 0x00, 0x0E}},
      {"unknown type", {0x52, 0x09, 0x00, 0x04, 0, 0, 0, 0}},
      {"type 0", {0x52, 0x00, 0x00, 0x00}},
      {"BYE too long", {0x52, 0x05, 0x00, 0x05, 0, 0, 0, 0, 0}},
      {"CONNECTED too short", {0x52, 0x02, 0x00, 0x0B}},
      {"PACKET without an RTP header", {0x52, 0x03, 0x00, 0x0D}},
      {"TRANSMIT without data", {0x52, 0x04, 0x00, 0x01, 0x00}},
      {"an HTTP line", {'H', 'T', 'T', 'P'}},
  };
  // clang-format on
  for (const Case& c : cases) {
    FrameParser parser;
    parser.Feed(c.input);
    Frame frame;
    EXPECT_EQ(parser.Next(frame), FrameParser::Result::kError) << c.what;
    // Whatever follows, the parser stays failed: a byte stream cannot be resynchronised.
    parser.Feed(BuildBye(0));
    EXPECT_EQ(parser.Next(frame), FrameParser::Result::kError) << c.what;
  }
}

TEST(StreamFraming, ConnectedAndBuilders) {
  const Bytes payload = {0xFF, 0xCC, 0x00, 0x31, 0x5A, 0, 0, 1, 0, 0, 0, 0x0A};
  auto info = ParseConnected(payload);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->word, 0xFFCC0031u);
  EXPECT_EQ(info->clientId, 0x5A000001u);
  EXPECT_EQ(info->error, 10u);
  EXPECT_FALSE(ParseConnected(Bytes(11, 0)));
  EXPECT_TRUE(BuildTransmit(0, {}).empty());
  EXPECT_TRUE(BuildTransmit(0, Bytes(0xFFFF, 1)).empty()) << "does not fit a frame with its payload type";
  EXPECT_EQ(BuildTransmit(0, Bytes(0xFFFE, 1)).size(), 4u + 0xFFFF);
}

TEST(StreamFraming, StatusLine) {
  struct Case {
    const char* head;
    int status;  // -1: none
  };
  const Case cases[] = {
      {"HTTP/1.1 101 Switching Protocols\r\n\r\n", 101},
      {"HTTP/1.0 401 Unauthorized\r\n", 401},
      {"HTTP/1.1 200\r\n", 200},
      {"HTTP/1.1 20x OK\r\n", -1},
      {"HTTP/2 101 x\r\n", -1},
      {"HTTP/1.1 1011 x\r\n", -1},
      {"RTSP/1.0 200 OK\r\n", -1},
      {"", -1},
  };
  for (const Case& c : cases) {
    auto status = ParseStatusLine(c.head);
    EXPECT_EQ(status ? *status : -1, c.status) << c.head;
  }
}

TEST(StreamFraming, StreamUrl) {
  struct Case {
    const char* url;
    bool ok;
    const char *scheme, *user, *password, *host;
    uint16_t port;
  };
  const Case cases[] = {
      {"http://service:camsim@127.0.0.30:80", true, "http", "service", "camsim", "127.0.0.30", 80},
      {"https://:@cam.local:443", true, "https", "", "", "cam.local", 443},
      {"http://u:p@ss:w@rd@10.0.0.1:8080", true, "http", "u", "p@ss:w@rd", "10.0.0.1", 8080},
      {"http://u:p@host:0", false, "", "", "", "", 0},
      {"http://u:p@host:65536", false, "", "", "", "", 0},
      {"http://u:p@host", false, "", "", "", "", 0},
      {"http://u:p@:80", false, "", "", "", "", 0},
      {"127.0.0.1:80", false, "", "", "", "", 0},
      {"http://u:p@host:8a", false, "", "", "", "", 0},
  };
  for (const Case& c : cases) {
    StreamUrl url;
    ASSERT_EQ(ParseStreamUrl(c.url, url), c.ok) << c.url;
    if (!c.ok) continue;
    EXPECT_EQ(url.scheme, c.scheme) << c.url;
    EXPECT_EQ(url.user, c.user) << c.url;
    EXPECT_EQ(url.password, c.password) << c.url;
    EXPECT_EQ(url.host, c.host) << c.url;
    EXPECT_EQ(url.port, c.port) << c.url;
  }
}

TEST(StreamFraming, Base64) {
  EXPECT_EQ(EncodeBase64(""), "");
  EXPECT_EQ(EncodeBase64("f"), "Zg==");
  EXPECT_EQ(EncodeBase64("fo"), "Zm8=");
  EXPECT_EQ(EncodeBase64("foo"), "Zm9v");
  EXPECT_EQ(EncodeBase64("service:camsim"), "c2VydmljZTpjYW1zaW0=");
  EXPECT_EQ(EncodeBase64(std::string("\xff\xfe", 2)), "//4=");
}

}  // namespace
}  // namespace rcpplus
