// Transfer throughput on loopback, in the engine's 33024-byte chunks.
//
//   bench_download --proto zads|http --port P --conns C [--name NAME] [--size BYTES] [--path /file]
//   bench_download --proto zads --upload FILE [--name NAME] [--port P]
//   bench_download --proto raw --upload FILE --port P
//   bench_download --sink P
//
// Download: C connections each fetch the same file whole, from the engine
// (ZADC_REQ_ADDOWNLOAD, ZADC_GET_FILEINFO, one ZADC_DOWNLOAD_DATA per chunk,
// ZADC_REQ_CLOSE_RESOURCE) or from an HTTP server (Range requests of the
// same chunks on a keep-alive connection).
// Upload to the engine: ZADC_REQ_ADUPLOAD, one ZADC_UPLOAD_DATA per 33016
// data bytes, then the commit (ZADC_SET_ADSVERSION), all timed.
// Raw upload: the same bytes as one stream to the sink, which answers one
// byte when the stream has ended; timed until that byte is in.
// Sink: accepts on 127.0.0.1:P and reads every connection to its end, one
// connection at a time, until it is killed.
//
// Every connect, send and receive is bounded (5 s); a failure ends the tool
// with status 1 and a message.
#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "loopback.h"

namespace {

using bench::Clock;
constexpr uint32_t kChunk = wire::kTransferSize;

struct Options {
  std::string proto = "zads";
  uint16_t port = wire::kPort;
  int conns = 1;
  std::string name = "Bench";
  std::string path = "/bench.dat";
  uint64_t size = 0;
  std::string upload;
  uint16_t sink = 0;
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
    else if (k == "--sink") o.sink = static_cast<uint16_t>(std::atoi(argv[i + 1]));
  }
  return o;
}

int Connect(uint16_t port, int i) {
  int fd = bench::ConnectFrom(i, port, true);
  if (fd < 0) {
    std::fprintf(stderr, "connect from client %d: %s\n", i, std::strerror(errno));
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

std::vector<char> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (data.empty()) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(1);
  }
  return data;
}

void PrintUpload(const char* proto, size_t bytes, Clock::time_point begin) {
  double s = std::chrono::duration<double>(Clock::now() - begin).count();
  std::printf("upload proto=%s bytes=%zu MBps=%.1f\n", proto, bytes, static_cast<double>(bytes) / s / 1e6);
}

void UploadZads(const Options& o) {
  std::vector<char> data = ReadFile(o.upload);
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
      std::fprintf(stderr, "write failed at %zu\n", at);
      std::exit(1);
    }
    at += n;
  }
  uint8_t entry[40] = {};
  wire::PutU32(entry, 1);
  std::memcpy(entry + 8, o.name.c_str(), std::min<size_t>(31, o.name.size()));
  uint32_t result = Exchange(fd, wire::ZADC_SET_ADSVERSION, entry, sizeof entry, reply);
  if (result != 0) {
    std::fprintf(stderr, "commit failed: %u\n", result);
    std::exit(1);
  }
  PrintUpload("zads", data.size(), begin);
  close(fd);
}

void UploadRaw(const Options& o) {
  std::vector<char> data = ReadFile(o.upload);
  int fd = Connect(o.port, 0);
  auto begin = Clock::now();
  SendAll(fd, data.data(), data.size());
  shutdown(fd, SHUT_WR);
  char done;
  RecvAll(fd, &done, 1);
  PrintUpload("raw", data.size(), begin);
  close(fd);
}

[[noreturn]] void Sink(uint16_t port) {
  int ls = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(ls, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(ls, 64) != 0) {
    std::perror("sink");
    std::exit(1);
  }
  std::vector<char> buf(1 << 18);
  for (;;) {
    int fd = accept(ls, nullptr, nullptr);
    if (fd < 0) continue;
    timeval tv{bench::kDefaultTimeoutMs / 1000, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    while (recv(fd, buf.data(), buf.size(), 0) > 0) {
    }
    send(fd, "k", 1, MSG_NOSIGNAL);
    close(fd);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o = Parse(argc, argv);
  if (o.sink != 0) Sink(o.sink);
  if (!o.upload.empty()) {
    if (o.proto == "raw") UploadRaw(o);
    else UploadZads(o);
    return 0;
  }
  // Connections are made one after another before the clock starts, each
  // admitted by one round trip.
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
  std::printf("download proto=%s conns=%d bytes=%llu MBps=%.1f\n", o.proto.c_str(), o.conns,
              static_cast<unsigned long long>(bytes.load()), static_cast<double>(bytes.load()) / s / 1e6);
  return 0;
}
