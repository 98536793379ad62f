// Requests to stop the run from outside: SIGTERM, SIGHUP and SIGINT.
//
// The handler only notes the request; the run acts on it at its own safe points, where the
// work directory can be emptied and the log closed. A request that arrives while a child
// runs is kept and acted on when the child has ended: a Control-C at the terminal ends the
// child (which gets SIGINT at its default) and then, once its line is logged, the run.
#pragma once

namespace kelpo::platform {

// Installs the handlers. Called once, at the start of the run.
void catch_stop_signals();

// True once a stop has been requested.
bool stop_requested();

}  // namespace kelpo::platform
