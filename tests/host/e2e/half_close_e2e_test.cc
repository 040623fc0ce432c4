// Clients that send part of a request and then close, as a machine that is
// switched off mid-request does: the engine must notice each close at once
// and release the client with everything it held (here an open upload,
// which another client's open of the same name finds busy, 32, until then).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/client.h"
#include "support/host_process.h"

namespace {

using zads_client::Client;
using zads_client::Status;
using Clock = std::chrono::steady_clock;

constexpr int kClients = 300;
constexpr auto kReleaseBound = std::chrono::seconds(5);  // the idle sweep would take 10 minutes

std::string Address(int i) { return "127.0." + std::to_string(3 + i / 200) + "." + std::to_string(1 + i % 200); }
std::string Name(int i) { return "Half" + std::to_string(i); }

TEST(HalfCloseE2E, ClientsThatCloseMidHeaderAreReleasedAtOnce) {
  if (zads_test::HostProcess::External()) GTEST_SKIP() << "starts its own host";
  zads_test::HostProcess host;
  std::string error;
  ASSERT_TRUE(host.Start(&error)) << error;

  std::vector<std::unique_ptr<Client>> leavers;
  for (int i = 0; i < kClients; ++i) {
    auto c = std::make_unique<Client>();
    ASSERT_TRUE(c->Connect("127.0.0.1", wire::kPort, Address(i), 2000).ok()) << i;
    ASSERT_TRUE(c->ReqAdUpload(Name(i)).ok()) << i;
    leavers.push_back(std::move(c));
  }
  // Seven bytes of the next request's header, then the end of the stream.
  const uint8_t partial[7] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  for (auto& c : leavers) {
    ASSERT_TRUE(c->Send(partial, sizeof partial).ok());
    c->Close();
  }

  // Each name becomes free as its holder is released; a client still held
  // keeps it busy (32).
  Client other;
  ASSERT_TRUE(other.Connect("127.0.0.1", wire::kPort, "127.0.0.29", 2000).ok());
  const Clock::time_point deadline = Clock::now() + kReleaseBound;
  int released = 0;
  for (int i = 0; i < kClients; ++i) {
    Status s = other.ReqAdUpload(Name(i));
    while (s.kind == Status::kReply && s.code == 32 && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      s = other.ReqAdUpload(Name(i));
    }
    EXPECT_TRUE(s.ok()) << Name(i) << ": " << s.Describe();
    if (!s.ok()) continue;
    ++released;
    ASSERT_TRUE(other.ReqCloseResource().ok());
  }
  EXPECT_EQ(kClients, released);
  int code = -1;
  ASSERT_TRUE(host.Stop(&code, &error)) << error;
  EXPECT_EQ(0, code);
}

}  // namespace
