// Stop requests: SIGINT (Ctrl-C), SIGTERM (kill, job schedulers) and SIGHUP (a closed terminal)
// all mean "stop at the next safe point". The handler only records the request and raises the
// analysis's break-check flag, so that a running call ends at its next check.
#pragma once

#include <cstdint>

namespace tavlo::interrupt {

// Installs the handler for the three signals (again in a forked child, which also clears the
// request). breakFlag, when given, is the byte the running analysis polls.
void install(uint8_t* breakFlag);
bool requested();
// The first signal that asked to stop, 0 if none did.
int signal();
// Throws Interrupted (carrying the signal) when a stop was requested.
void throwIfRequested();
// Restores the default actions and forgets the request, for a program that has nothing left
// to protect.
void uninstall();

} // namespace tavlo::interrupt
