// The dispatcher's half of the command table: each command's handler, the
// line a fault in it logs and how the request is answered after one, in the
// order of wire::kCommands. PROTO_DispatchHeader and PROTO_HandleBody run
// the engine's own entries; the ...With forms run the same dispatch over
// entries of the caller's (the tests wrap each handler in one that fails).
#pragma once

#include <array>
#include <cstdint>

#include "protocol/handlers.h"
#include "protocol/wire.h"

using CommandHandler = void (*)(ClientSession* ctx, WorkValues* work);

enum class AfterFault : uint8_t {
  kUnanswered,   // treated like an unknown code (its body, if any, discarded)
  kReplyZero,    // replies result 0 with no body all the same
  kResultSoFar,  // a body command: the result recorded so far, nothing after it
};

struct CommandEntry {
  CommandHandler run;
  const char* faultLine;  // null: a fault logs nothing
  AfterFault afterFault;
};

using CommandEntries = std::array<CommandEntry, wire::kCommandCount>;
extern const CommandEntries kCommandEntries;

void PROTO_DispatchHeaderWith(const CommandEntries& entries, ClientSession* ctx, WorkValues* work);
void PROTO_HandleBodyWith(const CommandEntries& entries, ClientSession* ctx, uint16_t state,
                          WorkValues* work);
