// The host's status server (HTTP, port 9466) against a running host: the
// health answer through restarts and when the engine cannot start, its
// settings, and bad input (each case gets its HTTP error while the engine
// keeps answering KEEP_ALIVE).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "client/client.h"
#include "support/host_process.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t kStatusPort = 9466;

// A connection from a given loopback source address; -1 when refused.
int Connect(const std::string& from, const std::string& to = "127.0.0.1", uint16_t port = kStatusPort,
            int timeoutMs = 3000) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, from.c_str(), &a.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  a.sin_port = htons(port);
  inet_pton(AF_INET, to.c_str(), &a.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, const std::string& bytes) {
  for (size_t at = 0; at < bytes.size();) {
    ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

// Reads until the peer closes (or the receive timeout).
std::string ReadAll(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

struct Reply {
  int status = 0;  // 0: no HTTP answer
  std::string text;
  std::string body() const {
    size_t at = text.find("\r\n\r\n");
    return at == std::string::npos ? "" : text.substr(at + 4);
  }
};

// One request (the connection closed after it), raw bytes.
Reply Raw(const std::string& request, const std::string& from = "127.0.0.2", const std::string& to = "127.0.0.1",
          uint16_t port = kStatusPort) {
  Reply r;
  int fd = Connect(from, to, port);
  if (fd < 0) return r;
  if (SendAll(fd, request)) r.text = ReadAll(fd);
  close(fd);
  if (r.text.rfind("HTTP/1.1 ", 0) == 0 && r.text.size() >= 12) r.status = std::stoi(r.text.substr(9, 3));
  return r;
}

Reply Get(const std::string& path, const std::string& from = "127.0.0.2", const std::string& to = "127.0.0.1",
          uint16_t port = kStatusPort) {
  return Raw("GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", from, to, port);
}

// The engine still answers a client (from its own address).
bool EngineAnswers() {
  zads_client::Client c;
  c.set_timeout(2000);
  if (!c.Connect("127.0.0.1", wire::kPort, "127.0.0.9", 2000).ok()) return false;
  return c.KeepAlive().ok();
}

class StatusHttpE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (zads_test::HostProcess::External()) GTEST_SKIP() << "starts its own hosts";
  }
  void StartHost(const std::vector<std::string>& env = {}) {
    for (const auto& e : env) host_.AddEnv(e);
    std::string error;
    ASSERT_TRUE(host_.Start(&error)) << error;
    // the host marks the engine listening just after the port accepts
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Get("/healthz").status == 503 && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  zads_test::HostProcess host_;
};

TEST_F(StatusHttpE2E, HealthzIsOkWhileListeningAndUnavailableDuringARestart) {
  StartHost();
  Reply r = Get("/healthz");
  EXPECT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.body(), "ok\n");

  // A restart takes milliseconds: poll on a kept-alive connection while
  // restarting by SIGHUP until a 503 was seen (bounded).
  std::atomic<bool> stop{false};
  std::atomic<int> unavailable{0};
  std::string reason;
  std::thread poller([&] {
    while (!stop.load()) {
      Reply p = Get("/healthz", "127.0.0.3");
      if (p.status == 503 && unavailable.fetch_add(1) == 0) reason = p.body();
    }
  });
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  int restarts = 0;
  while (unavailable.load() == 0 && Clock::now() < deadline && restarts < 200) {
    ASSERT_EQ(kill(host_.pid(), SIGHUP), 0);
    ++restarts;
    // wait for this restart to end before the next
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < until) {
      std::string out = host_.ReadOutput();
      size_t n = 0;
      for (size_t at = out.find("engine running again"); at != std::string::npos;
           at = out.find("engine running again", at + 1)) {
        ++n;
      }
      if (n >= static_cast<size_t>(restarts)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  stop = true;
  poller.join();
  EXPECT_GT(unavailable.load(), 0) << "no 503 seen in " << restarts << " restarts";
  EXPECT_EQ(reason, "engine restarting: SIGHUP\n");
  r = Get("/healthz");
  EXPECT_EQ(r.status, 200) << r.text;
  EXPECT_TRUE(EngineAnswers());
}

TEST_F(StatusHttpE2E, AHostWhoseEngineCannotTakeThePortExitsAndLeavesNoStatusServer) {
  // another program listens on 9465: the host refuses to start (exit 1)
  // before it opens the status port
  int other = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(other, 0);
  int on = 1;
  setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(wire::kPort);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(bind(other, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(other, 8), 0);
  std::string error;
  const bool started = host_.Start(&error, 5000);
  close(other);
  EXPECT_FALSE(started) << "the host kept running";
  EXPECT_NE(error.find("port 9465 on every interface is in use"), std::string::npos) << error;
  EXPECT_EQ(Get("/healthz").status, 0) << "a status server outlived its host";
}

TEST_F(StatusHttpE2E, ServesItsRoutesGetAndHeadOnlyAndEachBadRequestItsError) {
  StartHost();
  const std::string big(9000, 'a');
  std::string manyFields;
  for (int i = 0; i < 300; ++i) manyFields += "X-Field-" + std::to_string(i) + ": value\r\n";
  struct Case {
    const char* what;
    std::string request;
    int status;
    const char* bodyHas;
  } cases[] = {
      {"health", "GET /healthz HTTP/1.1\r\n\r\n", 200, "ok"},
      {"metrics", "GET /metrics HTTP/1.1\r\n\r\n", 200, "zads_engine_up 1"},
      {"page", "GET / HTTP/1.1\r\n\r\n", 200, "<!DOCTYPE html>"},
      {"head", "HEAD /healthz HTTP/1.1\r\n\r\n", 200, ""},
      {"unknown path", "GET /admin HTTP/1.1\r\n\r\n", 404, "Not Found"},
      {"POST", "POST /healthz HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", 405, "Method Not Allowed"},
      {"PUT", "PUT / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 405, ""},
      {"DELETE", "DELETE /metrics HTTP/1.1\r\n\r\n", 405, ""},
      {"long target", "GET /" + big + " HTTP/1.1\r\n\r\n", 414, ""},
      {"long header field", "GET / HTTP/1.1\r\nX-Big: " + big.substr(0, 6000) + "\r\n\r\n", 431, ""},
      {"many header fields", "GET / HTTP/1.1\r\n" + manyFields + "\r\n", 431, ""},
      {"not HTTP", "hello\r\n\r\n", 400, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reply r = Raw(c.request);
    EXPECT_EQ(r.status, c.status) << r.text.substr(0, 300);
    EXPECT_NE(r.text.find(c.bodyHas), std::string::npos) << r.text.substr(0, 300);
    if (std::string(c.what) == "head") {
      EXPECT_EQ(r.body(), "");
    }
    if (c.status == 405) {
      EXPECT_NE(r.text.find("Allow: GET, HEAD"), std::string::npos);
    }
    EXPECT_TRUE(EngineAnswers());
  }
}

TEST_F(StatusHttpE2E, SlowAndManyClientsHoldOnlyTheStatusServer) {
  StartHost();
  // a client that sends half a request and waits: closed by the read
  // timeout (2 s), while others are served and the engine answers
  int slow = Connect("127.0.0.4");
  ASSERT_GE(slow, 0);
  ASSERT_TRUE(SendAll(slow, "GET /heal"));
  EXPECT_EQ(Get("/healthz").status, 200);
  EXPECT_TRUE(EngineAnswers());
  const auto t0 = Clock::now();
  ReadAll(slow);  // the server's close (our timeout is 3 s)
  const auto held = Clock::now() - t0;
  close(slow);
  EXPECT_LT(held, std::chrono::milliseconds(2900)) << "the slow client was not cut off";

  // 100 connections at once, each with its request sent as it connects (a
  // connection that waited for its request past the 2 s read timeout would
  // rightly be cut: under the sanitizers the loop takes that long): every
  // one is answered
  std::vector<int> fds;
  for (int i = 0; i < 100; ++i) {
    int fd = Connect("127.0.1." + std::to_string(1 + i), "127.0.0.1", kStatusPort, 10000);
    ASSERT_GE(fd, 0) << i;
    fds.push_back(fd);
    ASSERT_TRUE(SendAll(fd, "GET /healthz HTTP/1.1\r\nConnection: close\r\n\r\n"));
  }
  EXPECT_TRUE(EngineAnswers());
  int answered = 0;
  for (int fd : fds) {
    if (ReadAll(fd).rfind("HTTP/1.1 200", 0) == 0) ++answered;
    close(fd);
  }
  EXPECT_EQ(answered, 100);
  EXPECT_TRUE(EngineAnswers());
}

TEST_F(StatusHttpE2E, TheAllowedNetworksApplyAndTheAddressSettingMovesIt) {
  StartHost({"ZADS_ALLOWED_CLIENTS=127.0.0.2,127.0.0.9,127.0.0.250", "ZADS_STATUS_ADDRESS=127.0.0.5:9500"});
  EXPECT_EQ(Get("/healthz").status, 0) << "still on the default address";
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  int status = 0;
  while ((status = Get("/healthz", "127.0.0.2", "127.0.0.5", 9500).status) == 503 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(status, 200);
  Reply r = Get("/healthz", "127.0.0.3", "127.0.0.5", 9500);
  EXPECT_EQ(r.status, 403) << r.text;
  EXPECT_TRUE(EngineAnswers());
}

TEST_F(StatusHttpE2E, OffMeansNoStatusServerAndAMalformedSettingStopsTheStart) {
  StartHost({"ZADS_STATUS_ADDRESS=off"});
  EXPECT_EQ(Get("/healthz").status, 0);
  EXPECT_TRUE(EngineAnswers());
  int code = -2;
  std::string error;
  ASSERT_TRUE(host_.Stop(&code, &error)) << error;
  EXPECT_EQ(code, 0);

  zads_test::HostProcess bad;
  bad.AddEnv("ZADS_STATUS_ADDRESS=localhost:80");
  EXPECT_FALSE(bad.Start(&error, 3000));
  EXPECT_NE(error.find("ZADS_STATUS_ADDRESS=localhost:80: not an IPv4 address"), std::string::npos) << error;
}

}  // namespace
