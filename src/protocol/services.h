// The parts of the engine the command handlers work on. The engine names
// them once at start (PROTO_SetServices) and takes them back at stop, before
// and after any handler can run; a handler reaches them through
// PROTO_Services().
#pragma once

class AdCatalogue;
class BufferPool;
class ClickTable;
struct AdStoreRecord;
struct ElectionTokens;

struct ProtocolServices {
  ClickTable* clicks;
  AdCatalogue* catalogue;
  BufferPool* buffers;
  AdStoreRecord* store;
  ElectionTokens* election;  // the process's, kept across starts
};

// Null at stop. Set only while no handler runs: no lock guards the pointer.
void PROTO_SetServices(const ProtocolServices* services);
// The services set at start; null outside a run.
const ProtocolServices* PROTO_Services();
