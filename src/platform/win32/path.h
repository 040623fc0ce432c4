// Win32 backend: checks on Windows paths shared by the file calls.
#pragma once

// True when the last component of the path names a device (CON, PRN, AUX,
// NUL, CONIN$, CONOUT$, COM1-COM9, LPT1-LPT9): its base name before the
// first '.', with trailing blanks dropped, compared without regard to case.
// Windows opens the device for such a name in any folder, whatever the
// extension.
bool Win32IsReservedName(const char* path);
