// Ctrl-C: the handler only records the request and raises the analysis's break-check flag, so
// that a running call ends at its next check and the program stops at a safe point.
#pragma once

#include <cstdint>

namespace tavlo::interrupt {

// Installs the SIGINT handler (again in a forked child, which also clears the request).
// breakFlag, when given, is the byte the running analysis polls.
void install(uint8_t* breakFlag);
bool requested();
// Restores the default action, for a program that has nothing left to protect.
void uninstall();

} // namespace tavlo::interrupt
