// POSIX backend: the path of the running executable.
#pragma once

#include <string>

// The native path of the executable (/proc/self/exe); empty when unknown.
std::string PosixExecutablePath();
