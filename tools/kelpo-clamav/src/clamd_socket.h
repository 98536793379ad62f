// Finding clamd: the local socket its configuration names, and whether it answers there.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "clamd_config.h"
#include "engine_run.h"

namespace kelpo::clamav {

// How a conversation with clamd ended.
struct ClamdTalk {
  enum class End {
    closed,          // clamd answered and closed the connection: the replies are whole
    cannot_connect,  // code: errno of socket() or connect()
    send_failed,     // code: errno of the send
    timed_out,       // code: the seconds allowed
    cut_off,         // clamd closed the connection in the middle of a reply
    too_long,        // a reply without its end past any length clamd writes: no clamd
    failed,          // code: errno of poll() or recv(); EINTR when a signal came
  };
  End end = End::cannot_connect;
  int code = 0;
};

// Connects to the Unix socket, sends "z" + command + NUL and then `data` as it is, and hands
// each NUL-ended reply (without its NUL) to `on_reply` until clamd closes the connection.
// The whole conversation has `timeout_seconds` (0: no limit). SIGINT and SIGQUIT end it
// (failed, EINTR) when `note` notes them, including one that came before it began.
ClamdTalk clamd_talk(const std::string& socket_path, std::string_view command,
                     std::string_view data, int timeout_seconds,
                     const std::function<void(std::string_view)>& on_reply,
                     const InterruptNote* note = nullptr);

// True when a clamd on the Unix socket answers its PING command with PONG within the
// given number of seconds.
bool clamd_answers(const std::string& socket_path, int timeout_seconds);

}  // namespace kelpo::clamav
