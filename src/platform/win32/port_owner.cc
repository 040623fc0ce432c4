// Win32 backend: who holds a TCP port, from the TCP table of the IP helper
// (loaded at run time, so that no program of zads imports another DLL), and
// a bind that probes whether it is free.
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include <vector>

#include "platform/host_support.h"

PL_PortListener PL_WhoListens(uint16_t port) {
  typedef DWORD(WINAPI * GetTable)(PVOID, PDWORD, BOOL, ULONG, TCP_TABLE_CLASS, ULONG);
  HMODULE helper = LoadLibraryA("iphlpapi.dll");
  if (helper == nullptr) return PL_LISTENER_UNKNOWN;
  auto get = reinterpret_cast<GetTable>(reinterpret_cast<void*>(GetProcAddress(helper, "GetExtendedTcpTable")));
  PL_PortListener result = PL_LISTENER_UNKNOWN;
  if (get != nullptr) {
    DWORD size = 0;
    get(nullptr, &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0);
    std::vector<unsigned char> buffer(size + 4096);
    size = static_cast<DWORD>(buffer.size());
    if (get(buffer.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0) == NO_ERROR) {
      auto* table = reinterpret_cast<MIB_TCPTABLE_OWNER_PID*>(buffer.data());
      result = PL_LISTENER_NONE;
      for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID& row = table->table[i];
        if (ntohs(static_cast<u_short>(row.dwLocalPort)) != port) continue;
        if (row.dwOwningPid == GetCurrentProcessId()) {
          result = PL_LISTENER_THIS_PROCESS;
          break;
        }
        // Another owner id: under Wine the table names processes by ids
        // that are not the Windows ones, so this does not prove another
        // program.
        result = PL_LISTENER_UNKNOWN;
      }
    }
  }
  FreeLibrary(helper);
  return result;
}

uint32_t PL_ProbePort(uint32_t address, uint16_t port) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return 0;
  sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = address;
  sa.sin_port = htons(port);
  uint32_t result = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) result = WSAGetLastError();
  closesocket(s);
  return result;
}
