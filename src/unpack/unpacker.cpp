#include "unpack/unpacker.h"

#include <algorithm>
#include <vector>

#include "platform/child.h"
#include "scan/scan.h"

namespace kelpo::unpack {

int run_unpacker(run::RunState& rs, int slot, std::string_view archive,
                 std::string_view destination) {
  const run::PackerSlot& packer = rs.packers[static_cast<size_t>(slot)];
  // Every parameter of the slot goes to the unpacker, in order: on this host parms is not
  // limited to four words, and dropping one would change what the unpacker does.
  size_t count = std::min(static_cast<size_t>(std::max(packer.parm_count, 0)), packer.parms.size());
  std::vector<platform::ChildArg> args;
  args.reserve(count + 2);
  for (size_t i = 0; i < count; ++i) args.push_back({packer.parms[i], false});
  args.push_back({std::string(archive), true});
  args.push_back({std::string(destination), true});
  rs.last_errorlevel = platform::run_child(packer.packer_path, args);
  scan::stop_if_requested(rs);
  return rs.last_errorlevel;
}

}  // namespace kelpo::unpack
