// POSIX backend: who holds a TCP port, from the socket tables of /proc, and
// a bind that probes whether it is free.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "platform/host_support.h"

namespace {

// Inodes of the sockets listening on the port in this network namespace.
std::set<unsigned long> ListeningInodes(uint16_t port, bool* readable) {
  std::set<unsigned long> inodes;
  *readable = false;
  // IPv6 sockets, which may also take IPv4 connections, are listed only in tcp6. One table that
  // opens is enough to set *readable, so a system without IPv6 still gets an answer.
  for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
    std::ifstream in(table);
    if (!in) continue;
    *readable = true;
    std::string line;
    std::getline(in, line);  // heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
      unsigned long inode = 0;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      size_t colon = local.rfind(':');
      if (colon == std::string::npos || state != "0A") continue;  // 0A: LISTEN
      // The port is the hexadecimal number after the last colon: "0100007F:1F90" is port 8080.
      if (std::strtoul(local.c_str() + colon + 1, nullptr, 16) == port) inodes.insert(inode);
    }
  }
  return inodes;
}

}  // namespace

PL_PortListener PL_WhoListens(uint16_t port) {
  bool readable = false;
  std::set<unsigned long> inodes = ListeningInodes(port, &readable);
  if (!readable) return PL_LISTENER_UNKNOWN;
  // An empty set means no listener only because a table was readable; the check above must come
  // first.
  if (inodes.empty()) return PL_LISTENER_NONE;
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return PL_LISTENER_UNKNOWN;
  bool ours = false;
  while (dirent* e = readdir(fds)) {
    char link[300], target[128];
    std::snprintf(link, sizeof link, "/proc/self/fd/%s", e->d_name);
    ssize_t n = readlink(link, target, sizeof target - 1);
    // The "." and ".." entries are not links, so readlink fails on them and they are skipped, as
    // is a descriptor closed meanwhile.
    if (n <= 0) continue;
    target[n] = '\0';
    unsigned long inode = 0;
    // A socket's link reads like "socket:[12345]"; that number is the inode the tables list, which
    // ties the descriptor to the listener.
    if (std::sscanf(target, "socket:[%lu]", &inode) == 1 && inodes.count(inode) != 0) ours = true;
  }
  closedir(fds);
  return ours ? PL_LISTENER_THIS_PROCESS : PL_LISTENER_OTHER;
}

// Tries the bind on a throwaway socket that never listens, and returns 0 if it works. The address
// is in network byte order, the port in host order.
uint32_t PL_ProbePort(uint32_t address, uint16_t port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return 0;  // cannot tell: let the engine try
  int on = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);  // as the engine binds
  sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = address;
  sa.sin_port = htons(port);
  uint32_t result = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    // errno is read before close, which could overwrite it. Errors other than the three named ones
    // come back as 10022.
    result = errno == EADDRINUSE ? 10048u : errno == EADDRNOTAVAIL ? 10049u : errno == EACCES ? 10013u : 10022u;
  }
  close(s);
  return result;
}
