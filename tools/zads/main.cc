// zads: the command-line client of the ad server engine.
#include <cstdio>

#include "commands.h"
#include "interrupt.h"
#include "output.h"
#include "platform/host_support.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  PL_SetConsoleUtf8();
  zads_tool::Options o;
  int rc = zads_tool::ParseCommandLine(PL_Utf8Arguments(argc, argv), &o);
  if (rc >= 0) return rc;
  if (o.command == "log") return zads_tool::RunLog(o);
  // An interrupt ends every other command with exit 130, and removes the
  // partial file of a download (tools/zads/interrupt.h).
  zads_tool::InstallInterruptHandler(o.json);
  if (PL_NetStartup() != 0) {
    return zads_tool::Fail(o, zads_tool::kExitConnection, PL_WSAENOTCONN, "sockets are not available");
  }
  if (o.command == "batch") {
    rc = zads_tool::RunBatch(o);
  } else {
    zads_tool::Session session(o);
    rc = zads_tool::RunCommand(o, &session);
  }
  PL_NetCleanup();
  return rc;
}
