// The notice that clamscan is the slow engine: clamscan loads the whole virus database on
// every call, and KELPO calls its scanner once per archive, so a night's run on a full
// database spends most of its time loading it (711 s against 11 s measured for one tree).
// clamd loads it once. The notice is given once per run of KELPO.
#pragma once

#include <string>
#include <string_view>

namespace kelpo::clamav {

inline constexpr std::string_view msg_slow_engine =
    "note: clamscan loads the whole virus database again for every archive; "
    "start clamd to load it once (Debian: apt-get install clamav-daemon; systemctl start "
    "clamav-daemon) and set engine=auto or engine=clamd in kelpo-clamav.ini";

// True on the first scan of the work directory `dir` by this run of KELPO (the parent
// process), false on every later one: the directory, which is the run's own, is noted in
// an extended attribute holding KELPO's process id. Where the directory can hold none,
// false: the notice would come with every archive.
bool first_scan_of_run(const std::string& dir);

}  // namespace kelpo::clamav
