// Splitting the archives of one search among N runs (/part:K/N): each run handles the
// archives whose path below the searched directory falls in its part, so N machines or N
// tasks of a scheduler cover one tree with no coordination, each archive exactly once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelpo::core {

// The part of a run: `index` K of `count` N, 1 <= K <= N. A count of 0 means no split.
struct Part {
  int index = 0;
  int count = 0;
};

// The largest N: the integer limit of kelpo.ini's values, which keeps K and N in a DOS int.
inline constexpr int max_part_count = 32767;

// A stable hash of a path's bytes (64-bit FNV-1a): the same on every machine and in every
// build, as the runs of one split may be different builds on different hosts.
std::uint64_t part_hash(std::string_view host_relative_path);

// True when the run handles the archive at `host_relative_path` (its host path below the
// searched directory, components joined by "/"); always true without a split.
bool in_part(const Part& part, std::string_view host_relative_path);

// The host form of a DOS path's part below `root` (which it begins with): its components,
// each mapped back to its host bytes, joined by "/". So C:\DATA\sub\a.zip below C:\DATA
// gives "sub/a.zip" whatever the tree's mount point, and a split over machines that mount
// it in different places still puts each archive in one part.
std::string host_path_below(std::string_view root, std::string_view dos_path);

}  // namespace kelpo::core
