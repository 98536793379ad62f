#include "job/unpacker.h"

#include <string>
#include <vector>

#include "platform/child.h"
#include "job/remove.h"

namespace kelpo::job {

std::vector<platform::ChildArg> unpacker_args(const core::Settings& settings, int slot,
                                              std::string_view archive,
                                              std::string_view destination) {
  const core::PackerSlot& packer = settings.packers[static_cast<size_t>(slot)];
  // Every parameter of the slot goes to the unpacker, in order: on this host parms is not
  // limited to four words, and dropping one would change what the unpacker does.
  std::vector<platform::ChildArg> args;
  args.reserve(packer.parms.size() + 2);
  for (const std::string& parm : packer.parms) args.push_back({parm, false});
  args.push_back({std::string(archive), true});
  args.push_back({std::string(destination), true});
  return args;
}

int run_unpacker(const core::Settings& settings, core::Job& job, int slot,
                 std::string_view archive, std::string_view destination) {
  std::vector<platform::ChildArg> args = unpacker_args(settings, slot, archive, destination);
  // The destination is the work directory or a directory below it: the child must reach
  // the directory that the run holds, not one put in its place.
  check_work_dir(job);
  std::string notes;
  job.last_errorlevel =
      job.children->run(settings.packers[static_cast<size_t>(slot)].packer_path, args, &notes);
  job.last_notes = core::read_notes(notes);
  return job.last_errorlevel;
}

}  // namespace kelpo::job
