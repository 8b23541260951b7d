/*
 * Turns SIGINT into a request picked up later: the handler sets a flag that requested() reports
 * and, if install was given one, the byte a running analysis polls.
 */
#include "app/interrupt.hpp"

#include <csignal>

namespace tavlo::interrupt {
namespace {

volatile std::sig_atomic_t g_requested = 0;
uint8_t* volatile g_breakFlag = nullptr;

extern "C" void onInterrupt(int) {
  g_requested = 1;
  if (uint8_t* flag = g_breakFlag)
    *flag = 1;
}

} // namespace

void install(uint8_t* breakFlag) {
  g_requested = 0;
  g_breakFlag = breakFlag;
  struct sigaction sa {};
  sa.sa_handler = onInterrupt;
  sigemptyset(&sa.sa_mask);
  // System calls that can be restarted resume instead of failing with EINTR.
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
}

bool requested() {
  return g_requested != 0;
}

void uninstall() {
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  g_breakFlag = nullptr;
}

} // namespace tavlo::interrupt
