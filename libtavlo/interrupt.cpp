/*
 * Keeps the first stop signal in a process-wide variable, which the handler sets and the polling
 * functions read, and writes 1 to the caller's flag byte.
 */
#include "libtavlo/interrupt.hpp"

#include <csignal>

#include "libtavlo/errors.hpp"

namespace tavlo::interrupt {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t g_signal = 0;
uint8_t* volatile g_breakFlag = nullptr;

extern "C" void onStopSignal(int signal) {
  if (g_signal == 0)
    g_signal = signal;
  // Read once into a local, so that the null test and the write use the same pointer.
  if (uint8_t* flag = g_breakFlag)
    *flag = 1;
}

void setAction(void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  // Blocking the other stop signals while one is handled keeps the first one recorded.
  for (int s : kStopSignals)
    sigaddset(&sa.sa_mask, s);
  sa.sa_flags = SA_RESTART;
  for (int s : kStopSignals)
    sigaction(s, &sa, nullptr);
}

} // namespace

void install(uint8_t* breakFlag) {
  g_signal = 0;
  g_breakFlag = breakFlag;
  setAction(onStopSignal);
}

bool requested() {
  return g_signal != 0;
}

int signal() {
  return g_signal;
}

void throwIfRequested() {
  if (int s = g_signal)
    throw Interrupted(s);
}

void uninstall() {
  // The default actions come back first, so no later stop signal runs the handler while its
  // variables are cleared.
  setAction(SIG_DFL);
  g_breakFlag = nullptr;
  g_signal = 0;
}

} // namespace tavlo::interrupt
