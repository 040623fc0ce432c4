// The pointer through which the command handlers find the engine's parts.
#include "protocol/services.h"

namespace {

const ProtocolServices* Services = nullptr;

}  // namespace

void PROTO_SetServices(const ProtocolServices* services) { Services = services; }

const ProtocolServices* PROTO_Services() { return Services; }
