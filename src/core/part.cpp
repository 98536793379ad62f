/*
 * Assigns an archive to a run by the remainder of its path's hash. host_path_below gives the path
 * form that in_part hashes, so a change to either moves archives between parts.
 */
#include "core/part.h"

#include <algorithm>

#include "platform/dos_path.h"

namespace kelpo::core {

std::uint64_t part_hash(std::string_view host_relative_path) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char byte : host_relative_path) {
    hash ^= byte;
    hash *= 1099511628211ull;
  }
  return hash;
}

bool in_part(const Part& part, std::string_view host_relative_path) {
  if (part.count <= 0) return true;
  // Remainders start at 0 and indexes at 1: with count 4, a hash of 10 leaves 2, which is index 3.
  return static_cast<int>(part_hash(host_relative_path) % static_cast<std::uint64_t>(part.count)) ==
         part.index - 1;
}

std::string host_path_below(std::string_view root, std::string_view dos_path) {
  // The root is cut by length, without comparing; the min keeps substr from throwing on a shorter
  // path.
  std::string_view rest = dos_path.substr(std::min(root.size(), dos_path.size()));
  std::string host;
  while (!rest.empty()) {
    size_t cut = rest.find_first_of("\\/");
    std::string_view name = rest.substr(0, cut);
    // The separator left after the root gives an empty name, skipped here.
    if (!name.empty()) {
      if (!host.empty()) host += '/';
      host += platform::dos_name_to_host(name);
    }
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return host;
}

}  // namespace kelpo::core
