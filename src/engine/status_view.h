// The engine's live view for the host's status page: one JSON document,
// written on the host's request through the counter block's status writer
// (platform/counter_block.h). It is gathered from copies taken under each
// table's own lock; the values workers change without a lock (a client's
// last activity, a transfer's progress) are read as the relaxed atomics they
// are published in. Nothing is drained, no token is touched, no store file
// is opened.
//
// The document (format 1), read by the host (host/engine_status.cc). Names
// are the store's GBK bytes as lowercase hex (the engine converts no text);
// addresses and ports are the numbers in network order as the engine keeps
// them; times are Unix seconds, ticks PL_GetTickCount readings.
//
//   { "format": 1, "now": UNIX, "tick": TICKS,
//     "clients": [ { "address": A, "port": P, "connectedAt": UNIX,
//                    "lastActive": TICKS (0: never stamped),
//                    "download": HEX, "upload": HEX, "progress": N } ],
//     "ads": [ { "name": HEX, "high": H, "low": L,
//                "size": N|null, "lastWrite": UNIX|null } ],
//     "packages": [ { "name": "ClnUpdatePak", "high", "low", "size", "lastWrite" },
//                   { "name": "SrvUpdatePak", ... } ],
//     "uploads": [ { "name": HEX, "owner": A, "spoiled": ERROR } ],
//     "election": { "externalDownloadPermit": 0|1, "clickSendPermit": 0|1,
//                   "uploadLock": 0|1, "holder": A, "since": UNIX (0: free) },
//     "timer": { "lastTickAt": UNIX, "ticks": N, "periodSeconds": 300,
//                "rearmTicks": 12, "nextIdleSweep": UNIX, "nextRearm": UNIX },
//     "clicks": { "reports": N, "rows": [ [AD_ID, CLICKS, SHOWS] ] },
//     "storeFailures": [ { "at": UNIX, "call": CALL, "name": HEX, "code": ERROR } ] }
//
// storeFailures are the last store calls that failed (store/store_failures.h),
// oldest first; CALL is a name of counters::kStoreCallNames.
#pragma once

#include <string>

#include "engine/engine.h"

// The document of an engine's table and parts, and of the state kept
// across its runs. The caller keeps them alive (the publication lock,
// engine.cc).
std::string ENG_StatusDocument(ClientTableRecord* clients, EngineParts* parts, KeptState* kept);
