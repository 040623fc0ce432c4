// POSIX backend: named events shared by every copy of the platform layer on
// the machine (the host program and the engine library each link their own
// copy, so a process-wide table alone would keep them apart).
//
// The first copy that creates a name owns it: it binds a datagram socket in
// the Linux abstract namespace, at an address made of the user id, the drive
// C: folder (the "machine" this layer emulates; processes that share a drive
// C: share their named events) and the event name. A receiver thread applies
// every datagram from the same user to the owner's local event: 'S' sets it,
// 'R' resets it. Any other copy reaches the event through a link: a socket
// connected to that address. The address is released when the owner's last
// handle goes, so the name then disappears from the machine, as on Windows.
#pragma once

#include <memory>
#include <string>

#include "waitable.h"

inline constexpr char kEventOpSet = 'S';
inline constexpr char kEventOpReset = 'R';

// The bound socket and receiver thread of an owned name. Destroying it stops
// and joins the receiver and releases the address; it must not be destroyed
// by the receiver thread (it holds the signal only weakly, so it never is).
class NamedEventOwner {
 public:
  NamedEventOwner(int socket, int wake, std::weak_ptr<PosixSignal> signal);
  ~NamedEventOwner();
  NamedEventOwner(const NamedEventOwner&) = delete;
  NamedEventOwner& operator=(const NamedEventOwner&) = delete;

 private:
  struct Receiver;
  std::unique_ptr<Receiver> receiver_;
};

// Binds the address of name for signal. Returns the owner, or null with
// *err set: EADDRINUSE when another copy owns the name, another errno when
// the machine-wide namespace is not available.
std::shared_ptr<NamedEventOwner> PosixClaimEventName(
    const std::string& name, std::weak_ptr<PosixSignal> signal, int* err);

// A socket connected to the owner of name (close-on-exec), or -errno:
// -ECONNREFUSED when no copy owns the name.
int PosixConnectEventName(const std::string& name);

// Sends one operation over a link. 0, or 6 when the link is broken in a way
// other than the owner having gone (a set nobody can see is not an error).
uint32_t PosixSendEventOp(int socket, char op);
