// zads-host as a Windows service: --install, --uninstall and the service
// mode that the service control manager starts (--service). The console
// mode is RunHost(), which the service runs too.
#pragma once

// The service's name (sc start zads-host), the same as the systemd unit's.
constexpr char kServiceName[] = "zads-host";
// The option the service's command line carries.
constexpr char kServiceOption[] = "--service";

// The host itself, as the console runs it; its exit status.
int RunHost();

// --install (install true) or --uninstall; the exit status.
int ManageService(bool install);
// The service mode; the exit status.
int RunAsService();
