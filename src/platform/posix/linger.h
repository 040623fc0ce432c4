// POSIX backend: lingering close of accepted connections. A server that
// closes a connection while the peer's requests are still unread resets it,
// and the reset can take the replies already sent with it. So the sending
// side is shut first (the FIN follows the last reply) and the descriptor is
// handed here: its input is read and thrown away until the peer closes too,
// or kLingerMs have passed, and only then is it closed. Nothing waits for a
// lingering descriptor.
#pragma once

#include <cstdint>

constexpr uint32_t kLingerMs = 2000;
// At most this many descriptors linger; beyond it the oldest is closed at
// once, so lingering never eats the descriptors new clients need.
constexpr uint32_t kMaxLingering = 1024;

// Takes ownership of a connected descriptor whose sending side is shut.
void PosixLinger(int fd);
