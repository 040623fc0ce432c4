// What the host checks before it starts the engine, beyond its network
// settings: that the engine can write its log and its store, and whether
// the engine's debug output is copied to standard error.
#pragma once

#include <string>

// The log folder (the file zadslog.log in it can be made and appended to)
// and the store folder (it exists and may be written, or it is missing and
// its parent lets it be made; it is not made here: the engine makes it at
// its first upload). An empty string, or the line that refuses the start:
// it names the folder, the user this host runs as and the setting to
// change.
std::string CheckFolders(const std::string& logFolder, const std::string& storeFolder);

// ZADS_DEBUG_COPY: "1" copies the engine's debug output to standard error,
// "0" never; unset or empty, the copy is made when standard error is a
// terminal. False with the refusal line when the value is neither.
bool WantDebugCopy(bool* copy, std::string* error);
