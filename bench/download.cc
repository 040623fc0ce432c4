// Download throughput: C connections each fetch the same file in chunks of
// 33024 bytes, from the engine (ZADC_DOWNLOAD_DATA) or from an HTTP server
// (Range requests on a keep-alive connection). With --upload, one connection
// uploads the file to the engine in chunks and commits it.
//
//   bench_download --proto zads|http --port P --conns C --name NAME --size BYTES [--path /file]
//   bench_download --proto zads --upload FILE --name NAME
//
// Benchmarks measure; they are not part of the engine, so this tool talks to
// the kernel directly.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "protocol/wire.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kChunk = wire::kTransferSize;

struct Options {
  std::string proto = "zads";
  uint16_t port = wire::kPort;
  int conns = 1;
  std::string name = "Bench";
  std::string path = "/bench.dat";
  uint64_t size = 0;
  std::string upload;
};

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    if (k == "--proto") o.proto = argv[i + 1];
    else if (k == "--port") o.port = static_cast<uint16_t>(std::atoi(argv[i + 1]));
    else if (k == "--conns") o.conns = std::atoi(argv[i + 1]);
    else if (k == "--name") o.name = argv[i + 1];
    else if (k == "--path") o.path = argv[i + 1];
    else if (k == "--size") o.size = std::strtoull(argv[i + 1], nullptr, 10);
    else if (k == "--upload") o.upload = argv[i + 1];
  }
  return o;
}

int Connect(uint16_t port, int i) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  char text[32];
  std::snprintf(text, sizeof text, "127.0.%d.%d", 10 + i / 250, 2 + i % 250);
  local.sin_addr.s_addr = inet_addr(text);
  bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  peer.sin_addr.s_addr = inet_addr("127.0.0.1");
  if (connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  return fd;
}

void SendAll(int fd, const void* p, size_t n) {
  const char* c = static_cast<const char*>(p);
  while (n > 0) {
    ssize_t k = send(fd, c, n, MSG_NOSIGNAL);
    if (k <= 0) {
      std::perror("send");
      std::exit(1);
    }
    c += k;
    n -= static_cast<size_t>(k);
  }
}

void RecvAll(int fd, void* p, size_t n) {
  char* c = static_cast<char*>(p);
  while (n > 0) {
    ssize_t k = recv(fd, c, n, 0);
    if (k <= 0) {
      std::fprintf(stderr, "connection closed: %s\n", k == 0 ? "end of stream" : std::strerror(errno));
      std::exit(1);
    }
    c += k;
    n -= static_cast<size_t>(k);
  }
}

// One request; returns the reply's result and leaves its body in `body`.
uint32_t Exchange(int fd, uint16_t command, const void* body, uint32_t bodyLength,
                  std::vector<char>& reply) {
  // Header and body leave in one send, as a client that builds its request
  // in one buffer does.
  std::vector<uint8_t> request(wire::kHeaderSize + bodyLength);
  wire::BuildRequest(request.data(), command, bodyLength);
  if (bodyLength) std::memcpy(request.data() + wire::kHeaderSize, body, bodyLength);
  SendAll(fd, request.data(), request.size());
  uint8_t header[wire::kHeaderSize];
  RecvAll(fd, header, sizeof header);
  uint32_t length = wire::GetU32(header + wire::kOffBodyLength);
  reply.resize(length);
  if (length) RecvAll(fd, reply.data(), length);
  return wire::GetU32(header + wire::kOffResult);
}

void DownloadZads(const Options& o, int fd, std::atomic<uint64_t>& bytes) {
  std::vector<char> reply;
  std::string name = o.name;
  name.push_back('\0');
  if (Exchange(fd, wire::ZADC_REQ_ADDOWNLOAD, name.data(), static_cast<uint32_t>(name.size()), reply) != 0) {
    std::fprintf(stderr, "open failed\n");
    std::exit(1);
  }
  Exchange(fd, wire::ZADC_GET_FILEINFO, nullptr, 0, reply);
  uint32_t size = wire::GetU32(reply.data());
  for (uint32_t at = 0; at < size;) {
    uint32_t n = std::min(kChunk, size - at);
    uint8_t body[8];
    wire::PutU32(body, at);
    wire::PutU32(body + 4, n);
    if (Exchange(fd, wire::ZADC_DOWNLOAD_DATA, body, 8, reply) != 0) {
      std::fprintf(stderr, "read failed at %u\n", at);
      std::exit(1);
    }
    at += n;
    bytes += n;
  }
  Exchange(fd, wire::ZADC_REQ_CLOSE_RESOURCE, nullptr, 0, reply);
  close(fd);
}

// Reads HTTP responses through one buffer: the head up to its blank line,
// then Content-Length bytes of body.
class HttpReader {
 public:
  explicit HttpReader(int fd) : fd_(fd), buf_(1 << 17) {}
  // Returns the body length of the next response and consumes its body.
  size_t Next() {
    size_t headEnd;
    while ((headEnd = Find("\r\n\r\n")) == std::string::npos) Fill();
    std::string head(buf_.data() + begin_, headEnd);
    begin_ += headEnd + 4;
    if (head.compare(0, 12, "HTTP/1.1 206") != 0) {
      std::fprintf(stderr, "not a partial content reply: %s\n", head.c_str());
      std::exit(1);
    }
    size_t cl = head.find("Content-Length: ");
    if (cl == std::string::npos) {
      std::fprintf(stderr, "no length: %s\n", head.c_str());
      std::exit(1);
    }
    size_t length = std::strtoull(head.c_str() + cl + 16, nullptr, 10);
    for (size_t left = length; left > 0;) {
      if (begin_ == end_) Fill();
      size_t take = std::min(left, end_ - begin_);
      begin_ += take;
      left -= take;
    }
    return length;
  }

 private:
  size_t Find(const char* needle) const {
    std::string_view view(buf_.data() + begin_, end_ - begin_);
    size_t at = view.find(needle);
    return at;
  }
  void Fill() {
    if (begin_ == end_) begin_ = end_ = 0;
    if (end_ == buf_.size()) {
      std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    ssize_t k = recv(fd_, buf_.data() + end_, buf_.size() - end_, 0);
    if (k <= 0) {
      std::fprintf(stderr, "connection closed\n");
      std::exit(1);
    }
    end_ += static_cast<size_t>(k);
  }
  int fd_;
  std::vector<char> buf_;
  size_t begin_ = 0;
  size_t end_ = 0;
};

void DownloadHttp(const Options& o, int fd, std::atomic<uint64_t>& bytes) {
  HttpReader reader(fd);
  for (uint64_t at = 0; at < o.size;) {
    uint64_t n = std::min<uint64_t>(kChunk, o.size - at);
    char request[256];
    int len = std::snprintf(request, sizeof request,
                            "GET %s HTTP/1.1\r\nHost: bench\r\nRange: bytes=%llu-%llu\r\n\r\n",
                            o.path.c_str(), static_cast<unsigned long long>(at),
                            static_cast<unsigned long long>(at + n - 1));
    SendAll(fd, request, static_cast<size_t>(len));
    size_t length = reader.Next();
    at += length;
    bytes += length;
  }
  close(fd);
}

void Upload(const Options& o) {
  std::ifstream in(o.upload, std::ios::binary);
  std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int fd = Connect(o.port, 0);
  std::vector<char> reply;
  std::string name = o.name;
  name.push_back('\0');
  auto begin = Clock::now();
  if (Exchange(fd, wire::ZADC_REQ_ADUPLOAD, name.data(), static_cast<uint32_t>(name.size()), reply) != 0) {
    std::fprintf(stderr, "upload open failed\n");
    std::exit(1);
  }
  std::vector<char> body(kChunk);
  constexpr uint32_t kData = kChunk - 8;
  for (size_t at = 0; at < data.size();) {
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(kData, data.size() - at));
    wire::PutU32(body.data(), static_cast<uint32_t>(at));
    wire::PutU32(body.data() + 4, n);
    std::memcpy(body.data() + 8, data.data() + at, n);
    if (Exchange(fd, wire::ZADC_UPLOAD_DATA, body.data(), 8 + n, reply) != 0) {
      std::fprintf(stderr, "write failed\n");
      std::exit(1);
    }
    at += n;
  }
  uint8_t entry[40] = {};
  wire::PutU32(entry, 1);
  std::memcpy(entry + 8, o.name.c_str(), std::min<size_t>(31, o.name.size()));
  uint32_t result = Exchange(fd, wire::ZADC_SET_ADSVERSION, entry, sizeof entry, reply);
  double s = std::chrono::duration<double>(Clock::now() - begin).count();
  close(fd);
  std::printf("upload bytes=%zu result=%u MBps=%.1f\n", data.size(), result,
              static_cast<double>(data.size()) / s / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  Options o = Parse(argc, argv);
  if (!o.upload.empty()) {
    Upload(o);
    return 0;
  }
  // Connections are made one after another before the clock starts: the
  // engine listens with a backlog of 15, and a burst of connects beyond it
  // is refused, as on Windows.
  std::vector<int> fds;
  for (int i = 0; i < o.conns; ++i) {
    int fd = Connect(o.port, i);
    if (o.proto != "http") {
      std::vector<char> reply;
      Exchange(fd, wire::ZADC_KEEP_ALIVE, nullptr, 0, reply);
    }
    fds.push_back(fd);
  }
  std::atomic<uint64_t> bytes{0};
  auto begin = Clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < o.conns; ++i) {
    threads.emplace_back([&, i] {
      if (o.proto == "http") DownloadHttp(o, fds[static_cast<size_t>(i)], bytes);
      else DownloadZads(o, fds[static_cast<size_t>(i)], bytes);
    });
  }
  for (auto& t : threads) t.join();
  double s = std::chrono::duration<double>(Clock::now() - begin).count();
  std::printf("%s conns=%d bytes=%llu MBps=%.1f\n", o.proto.c_str(), o.conns,
              static_cast<unsigned long long>(bytes.load()), static_cast<double>(bytes.load()) / s / 1e6);
  return 0;
}
