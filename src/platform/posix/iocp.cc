// POSIX backend: the completion port calls.
#include <memory>

#include "port.h"
#include "socket_object.h"

namespace {
std::shared_ptr<PortObject> LookupPort(PL_HANDLE h) {
  return PosixLookupAs<PortObject>(h, PosixKind::Port);
}
}  // namespace

uint32_t PL_CreateIoCompletionPort(PL_HANDLE* port) {
  if (port == nullptr) return PL_ERROR_INVALID_PARAMETER;
  auto object = std::make_shared<PortObject>();
  // The port is registered only once it has started, so a failed start leaves no handle behind and
  // *port unchanged.
  if (uint32_t error = object->Start()) return error;
  *port = PosixRegister(object);
  return 0;
}

uint32_t PL_AssociateSocket(PL_HANDLE port, PL_SOCKET socket, uintptr_t key) {
  std::shared_ptr<PortObject> p = LookupPort(port);
  if (!p) return PL_ERROR_INVALID_HANDLE;
  std::shared_ptr<SocketObject> s = PosixSocketLookup(socket);
  if (!s) return PL_ERROR_INVALID_HANDLE;
  // Held to the end, so two callers cannot both find the socket without a port, and the overlapped
  // calls see port and key set together.
  std::lock_guard<std::mutex> lock(s->mutex);
  if (s->closed()) return PL_ERROR_INVALID_HANDLE;
  if (s->port) return PL_ERROR_INVALID_PARAMETER;  // one port per socket
  // Watched before port is set, so a failure leaves the socket free for another attempt. A
  // readiness report arriving in between waits for this mutex in PosixSocketOnReady and then finds
  // the port.
  if (uint32_t error = p->Watch(s->fd(), s->id())) return error;
  s->port = p;
  s->key = key;
  return 0;
}

uint32_t PL_PostQueuedCompletionStatus(PL_HANDLE port, uint32_t bytes,
                                       uintptr_t key, PL_OVERLAPPED* overlapped) {
  uint32_t fault = 0;
  if (PL_TestFault_Hit(PL_FAULT_POST, &fault)) return fault;
  std::shared_ptr<PortObject> p = LookupPort(port);
  if (!p) return PL_ERROR_INVALID_HANDLE;
  CompletionPacket packet;
  packet.bytes = bytes;
  packet.key = key;
  packet.overlapped = overlapped;
  // The three values travel as given; overlapped is not dereferenced here.
  p->Queue(packet, false);
  return 0;
}

uint32_t PL_GetQueuedCompletionStatus(PL_HANDLE port, uint32_t* bytes,
                                      uintptr_t* key, PL_OVERLAPPED** overlapped,
                                      uint32_t timeoutMs) {
  std::shared_ptr<PortObject> p = LookupPort(port);
  if (!p) return PL_ERROR_INVALID_HANDLE;
  CompletionPacket packet;
  // On a timeout *bytes and *key keep their old values; the null *overlapped shows that no packet
  // was taken.
  if (!p->Take(&packet, timeoutMs)) {
    if (overlapped) *overlapped = nullptr;
    return PL_WAIT_TIMEOUT;
  }
  if (bytes) *bytes = packet.bytes;
  if (key) *key = packet.key;
  if (overlapped) *overlapped = packet.overlapped;
  // A nonzero result can also belong to a packet that was taken: a pending receive cut by a reset
  // gives PL_ERROR_NETNAME_DELETED with its own overlapped and 0 bytes.
  return packet.error;
}
