#include "platform/signals.h"

#include <signal.h>

namespace kelpo::platform {

namespace {

volatile sig_atomic_t stop_signal = 0;

void note_stop(int sig) { stop_signal = sig; }

// A signal that the run was started with ignored (nohup, a background job) stays ignored.
void catch_signal(int sig) {
  struct sigaction old {};
  if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = note_stop;
  sigemptyset(&action.sa_mask);
  // Restarted calls: a read or write of the log interrupted by the signal goes on as usual
  // instead of failing; the request is seen at the next safe point.
  action.sa_flags = SA_RESTART;
  sigaction(sig, &action, nullptr);
}

}  // namespace

void catch_stop_signals() {
  catch_signal(SIGTERM);
  catch_signal(SIGHUP);
  catch_signal(SIGINT);
}

bool stop_requested() { return stop_signal != 0; }

}  // namespace kelpo::platform
