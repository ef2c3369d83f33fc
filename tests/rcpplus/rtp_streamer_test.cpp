#include "rcpplus/rtp_streamer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "support/fake_stream_camera.h"
#include "support/winsock_test.h"

namespace rcpplus {
namespace {

using vantrel::testing::FakeStreamCamera;
using Clock = std::chrono::steady_clock;

// What the library's callbacks saw, and a way to wait for them with a bound.
struct Observer {
  std::mutex lock;
  std::condition_variable changed;
  int connections = 0;
  RcpHeader header;
  std::vector<std::vector<uint8_t>> packets;
  std::vector<uint8_t> payloadTypes;

  static void OnConnection(void* context, const RcpHeader* header, RcpInputStream*) {
    auto* self = static_cast<Observer*>(context);
    std::lock_guard<std::mutex> guard(self->lock);
    self->connections++;
    self->header = *header;
    self->changed.notify_all();
  }
  static void OnPacket(void* context, uint8_t payloadType, const uint8_t* bytes, uint32_t length) {
    auto* self = static_cast<Observer*>(context);
    std::lock_guard<std::mutex> guard(self->lock);
    self->payloadTypes.push_back(payloadType);
    self->packets.emplace_back(bytes, bytes + length);
    self->changed.notify_all();
  }
  bool WaitConnection(int ms) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::milliseconds(ms), [&] { return connections > 0; });
  }
  bool WaitPackets(size_t n, int ms) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::milliseconds(ms), [&] { return packets.size() >= n; });
  }
};

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class RtpStreamerTest : public vantrel::testing::WinsockTest {};

TEST_F(RtpStreamerTest, ReceivesPacketsAndSaysGoodbye) {
  std::atomic<bool> sawBye{false};
  std::string head;
  FakeStreamCamera camera([&](FakeStreamCamera& cam) {
    uint32_t id = 0;
    if (!cam.ReadRequest(id, &head)) return;
    cam.Accept(id);
    for (uint16_t i = 0; i < 3; ++i) cam.SendRtp(i, i == 2, 100);
    Frame frame;
    while (cam.ReadFrame(frame))
      if (frame.type == FrameType::kBye) sawBye.store(true);
  });
  Observer seen;
  RtpStreamer streamer(camera.Url().c_str(), RtpStreamer::kModeReceiver);
  streamer.registerReceiverCallback(true, &Observer::OnPacket, &seen);
  ASSERT_TRUE(streamer.connectVideo(2000, 10, 3, 0, 1, &Observer::OnConnection, &seen));
  ASSERT_TRUE(seen.WaitConnection(3000));
  EXPECT_EQ(seen.header.error, 0u);
  EXPECT_EQ(seen.header.clientId, streamer.clientId());
  EXPECT_EQ(seen.header.tag(), 0xFFCC);
  ASSERT_TRUE(seen.WaitPackets(3, 3000));
  EXPECT_EQ(seen.payloadTypes, std::vector<uint8_t>({255, 255, 255}));
  EXPECT_EQ(seen.packets[0].size(), 112u) << "one whole RTP packet";
  EXPECT_NE(head.find("GET /rcpplus/stream HTTP/1.1\r\n"), std::string::npos);
  EXPECT_NE(head.find("Authorization: Basic c2VydmljZTpjYW1zaW0=\r\n"), std::string::npos);
  // mode 0, coding 10, value 3, arg1 0, arg2 1
  EXPECT_EQ(std::vector<uint8_t>(camera.Request().begin(), camera.Request().begin() + 13),
            std::vector<uint8_t>({0, 0, 0, 10, 3, 0, 0, 0, 0, 0, 0, 0, 1}));
  streamer.disconnectVideo();
  for (int i = 0; i < 100 && !camera.Done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(sawBye.load());
}

// Every way a camera can fail the request ends in one connection callback with a clear error,
// within the connection's time-out, and tears down without waiting on the camera.
TEST_F(RtpStreamerTest, HostileCamerasFailCleanly) {
  struct Case {
    const char* what;
    FakeStreamCamera::Script script;
    uint32_t error;
  };
  const auto garbage = [](FakeStreamCamera& cam) {
    uint32_t id;
    if (!cam.ReadRequest(id)) return;
    cam.Send("HTTP/1.1 101 Switching Protocols\r\n\r\n<html>surprise</html>");
    cam.Stall();
  };
  const Case cases[] = {
      {"refused login",
       [](FakeStreamCamera& cam) {
         uint32_t id;
         if (cam.ReadRequest(id)) cam.Send("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n");
         cam.Stall();
       },
       kErrorUnauthorized},
      {"no upgrade",
       [](FakeStreamCamera& cam) {
         uint32_t id;
         if (cam.ReadRequest(id)) cam.Send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
         cam.Stall();
       },
       kErrorProtocol},
      {"closes at once", [](FakeStreamCamera& cam) { cam.ReadHead(); }, kErrorClosed},
      {"stalls", [](FakeStreamCamera& cam) { cam.Stall(); }, kErrorTimeout},
      {"garbage after the upgrade", garbage, kErrorProtocol},
      {"endless head",
       [](FakeStreamCamera& cam) {
         uint32_t id;
         if (!cam.ReadRequest(id)) return;
         cam.Send("HTTP/1.1 101 Switching Protocols\r\n");
         cam.Send(std::string(9000, 'x'));
         cam.Stall();
       },
       kErrorProtocol},
      {"answers another client",
       [](FakeStreamCamera& cam) {
         uint32_t id;
         if (cam.ReadRequest(id)) cam.Accept(id + 1);
         cam.Stall();
       },
       kErrorProtocol},
      {"refuses the stream",
       [](FakeStreamCamera& cam) {
         uint32_t id;
         if (cam.ReadRequest(id)) cam.Accept(id, 10);
         cam.Stall();
       },
       10},
  };
  for (const Case& c : cases) {
    FakeStreamCamera camera(c.script);
    Observer seen;
    const auto start = Clock::now();
    {
      RtpStreamer streamer(camera.Url().c_str(), RtpStreamer::kModeSender);
      ASSERT_TRUE(streamer.connectVideo(1000, 1, 0, 2, 0, &Observer::OnConnection, &seen)) << c.what;
      ASSERT_TRUE(seen.WaitConnection(3000)) << c.what;
      EXPECT_EQ(seen.header.error, c.error) << c.what;
      EXPECT_LT(MsSince(start), 2500) << c.what;
      const uint8_t audio[640] = {};
      EXPECT_EQ(streamer.transmit(0, audio, sizeof(audio), 0), 0u)
          << c.what << ": no stream, nothing accepted";
      const auto teardown = Clock::now();
      streamer.disconnectVideo();
      streamer.unregisterCallback(&Observer::OnConnection, &seen);
      streamer.disconnect();
      EXPECT_LT(MsSince(teardown), 1000) << c.what;
    }
    EXPECT_EQ(seen.connections, 1) << c.what;
  }
}

TEST_F(RtpStreamerTest, UnreachableCameraFailsTheCall) {
  uint16_t port;
  {
    FakeStreamCamera closed(nullptr);
    port = closed.Port();
  }  // a port nobody listens on now
  Observer seen;
  RtpStreamer streamer(("http://a:b@127.0.0.1:" + std::to_string(port)).c_str(), RtpStreamer::kModeReceiver);
  const auto start = Clock::now();
  EXPECT_FALSE(streamer.connectVideo(1000, 10, 1, 0, 1, &Observer::OnConnection, &seen));
  EXPECT_LT(MsSince(start), 2000);
  EXPECT_EQ(seen.connections, 0);
  RtpStreamer https("https://a:b@127.0.0.1:443", RtpStreamer::kModeReceiver);
  EXPECT_FALSE(https.connectVideo(1000, 10, 1, 0, 1, &Observer::OnConnection, &seen))
      << "no TLS in this library";
  RtpStreamer bad("not a url", RtpStreamer::kModeReceiver);
  EXPECT_FALSE(bad.connectVideo(1000, 10, 1, 0, 1, &Observer::OnConnection, &seen));
}

// A camera that stops reading cannot hold the sender longer than the time-out; one that closes
// makes the next pieces fail.
TEST_F(RtpStreamerTest, TransmitFailsOnADeadCamera) {
  for (bool closes : {false, true}) {
    FakeStreamCamera camera([&](FakeStreamCamera& cam) {
      uint32_t id;
      if (!cam.ReadRequest(id)) return;
      cam.Accept(id);
      if (!closes) cam.Stall();
    });
    Observer seen;
    RtpStreamer streamer(camera.Url().c_str(), RtpStreamer::kModeSender);
    ASSERT_TRUE(streamer.connectVideo(1000, 1, 0, 2, 0, &Observer::OnConnection, &seen));
    ASSERT_TRUE(seen.WaitConnection(3000));
    ASSERT_EQ(seen.header.error, 0u);
    std::vector<uint8_t> audio(640, 0x7F);
    const auto start = Clock::now();
    int accepted = 0;
    while (MsSince(start) < 20000 && streamer.transmit(0, audio.data(), 640, 0) == 640) {
      ++accepted;
      if (closes) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_LT(MsSince(start), 20000) << (closes ? "closed" : "stalled") << " camera: transmit never failed";
    const auto teardown = Clock::now();
    streamer.disconnectVideo();
    EXPECT_LT(MsSince(teardown), 1000);
  }
}

// A stop on another thread breaks a send blocked on a camera that stopped reading, long before
// the connection's time-out, and an aborted client connects no more.
TEST_F(RtpStreamerTest, AbortBreaksASendInProgress) {
  FakeStreamCamera camera([&](FakeStreamCamera& cam) {
    uint32_t id;
    if (!cam.ReadRequest(id)) return;
    cam.Accept(id);
    cam.Stall();
  });
  Observer seen;
  RtpStreamer streamer(camera.Url().c_str(), RtpStreamer::kModeSender);
  ASSERT_TRUE(streamer.connectVideo(20000, 1, 0, 2, 0, &Observer::OnConnection, &seen));
  ASSERT_TRUE(seen.WaitConnection(3000));
  std::atomic<bool> ended{false};
  std::thread sender([&] {
    std::vector<uint8_t> audio(640, 0x7F);
    while (streamer.transmit(0, audio.data(), 640, 0) == 640) {
    }
    ended = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto start = Clock::now();
  streamer.abort();
  while (!ended && MsSince(start) < 15000) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const long long ms = MsSince(start);
  sender.join();
  std::printf("send broken by abort after %lld ms\n", ms);
  EXPECT_LT(ms, 2000) << "the send waited for the 20 s time-out";
  streamer.disconnectVideo();

  RtpStreamer later(camera.Url().c_str(), RtpStreamer::kModeSender);
  later.abort();
  const auto connect = Clock::now();
  EXPECT_FALSE(later.connectVideo(20000, 1, 0, 2, 0, &Observer::OnConnection, &seen));
  EXPECT_LT(MsSince(connect), 1000);
}

// Once the receiver is removed no packet reaches the old context, even while the camera sends.
TEST_F(RtpStreamerTest, RemovedReceiverGetsNothingMore) {
  FakeStreamCamera camera([](FakeStreamCamera& cam) {
    uint32_t id;
    if (!cam.ReadRequest(id)) return;
    cam.Accept(id);
    for (uint16_t i = 0; !cam.Stopping(); ++i) {
      cam.SendRtp(i, true, 200);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  Observer seen;
  RtpStreamer streamer(camera.Url().c_str(), RtpStreamer::kModeReceiver);
  streamer.registerReceiverCallback(true, &Observer::OnPacket, &seen);
  ASSERT_TRUE(streamer.connectVideo(2000, 10, 1, 0, 1, &Observer::OnConnection, &seen));
  ASSERT_TRUE(seen.WaitPackets(20, 5000));
  streamer.registerReceiverCallback(true, nullptr, nullptr);
  size_t after;
  {
    std::lock_guard<std::mutex> guard(seen.lock);
    after = seen.packets.size();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::lock_guard<std::mutex> guard(seen.lock);
  EXPECT_EQ(seen.packets.size(), after);
}

// The receiver callback runs without the library's lock: another thread may change the
// callbacks while one runs (a host that takes its own lock in OnFrame and around a pause would
// otherwise deadlock), and removing the receiver still waits for the call in flight.
TEST_F(RtpStreamerTest, CallbacksRunWithoutTheLibraryLock) {
  FakeStreamCamera camera([](FakeStreamCamera& cam) {
    uint32_t id;
    if (!cam.ReadRequest(id)) return;
    cam.Accept(id);
    for (uint16_t i = 0; !cam.Stopping(); ++i) {
      cam.SendRtp(i, true, 200);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  struct Blocker {
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    std::atomic<bool> returned{false};
    std::atomic<bool> onReceiveThread{false};
    RtpStreamer* streamer = nullptr;
    static void OnPacket(void* context, uint8_t, const uint8_t*, uint32_t) {
      auto* self = static_cast<Blocker*>(context);
      if (self->entered.exchange(true)) return;
      self->onReceiveThread = self->streamer->isReceiveThread();
      const auto start = Clock::now();
      while (!self->release.load() && MsSince(start) < 5000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      self->returned = true;
    }
  } blocker;
  RtpStreamer streamer(camera.Url().c_str(), RtpStreamer::kModeReceiver);
  blocker.streamer = &streamer;
  Observer seen;
  streamer.registerReceiverCallback(true, &Blocker::OnPacket, &blocker);
  ASSERT_TRUE(streamer.connectVideo(2000, 10, 1, 0, 1, &Observer::OnConnection, &seen));
  for (auto start = Clock::now(); !blocker.entered.load() && MsSince(start) < 5000;)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(blocker.entered.load());
  EXPECT_TRUE(blocker.onReceiveThread.load());
  EXPECT_FALSE(streamer.isReceiveThread());

  // Swapping the receiver while the callback blocks returns at once.
  auto start = Clock::now();
  streamer.registerReceiverCallback(true, &Blocker::OnPacket, &blocker);
  EXPECT_LT(MsSince(start), 1000) << "the callback held the library's lock";
  EXPECT_FALSE(blocker.returned.load());

  // Removing it waits for the call in flight.
  std::atomic<bool> removed{false};
  std::thread remover([&] {
    streamer.registerReceiverCallback(true, nullptr, nullptr);
    removed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(removed.load()) << "removal returned while the callback still ran";
  blocker.release = true;
  remover.join();
  EXPECT_TRUE(blocker.returned.load());
  streamer.disconnectVideo();
}

// A stop must not wait out the connect to a camera that vanished: abort ends it at its next
// poll step, and the client makes no connect after that.
TEST_F(RtpStreamerTest, AbortEndsAHangingConnect) {
  vantrel::testing::VanishedCamera camera;
  RtpStreamer streamer(camera.Url().c_str(), RtpStreamer::kModeReceiver);
  Observer seen;
  std::atomic<bool> done{false};
  std::atomic<bool> connected{true};
  const auto start = Clock::now();
  std::thread connecting([&] {
    connected = streamer.connectVideo(10000, 10, 1, 0, 1, &Observer::OnConnection, &seen);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  if (done.load()) {
    connecting.join();
    GTEST_SKIP() << "this platform answers a connect to a full backlog";
  }
  streamer.abort();
  connecting.join();
  EXPECT_FALSE(connected.load());
  EXPECT_LT(MsSince(start), 2000);
  EXPECT_EQ(seen.connections, 0) << "our own abort is not the camera's failure";
}

}  // namespace
}  // namespace rcpplus
