#include "clamscan_limits.h"

#include <algorithm>
#include <string_view>

namespace kelpo::clamav {

namespace {

bool given(const std::vector<std::string>& options, std::string_view name) {
  return std::any_of(options.begin(), options.end(), [name](const std::string& option) {
    return option == name || (option.starts_with(name) && option[name.size()] == '=');
  });
}

}  // namespace

std::vector<std::string> clamscan_limit_options(const Settings& settings) {
  // ClamAV scans no file above 2 GiB and warns about every limit set higher.
  std::string size = std::to_string(std::min(settings.max_work_mb, clamscan_largest_mb)) + "M";
  // 0 is no limit to clamscan, as the timeout of 0 is to kelpo-clamav.
  std::string scan_time = std::to_string(static_cast<long long>(settings.timeout_seconds) * 1000);
  const std::pair<std::string_view, std::string> limits[] = {
      {"--max-dir-recursion", std::to_string(clamscan_dir_levels)},
      {"--max-filesize", size},
      {"--max-scansize", size},
      {"--max-files", std::to_string(clamscan_container_files)},
      {"--max-recursion", std::to_string(clamscan_container_levels)},
      {"--max-scantime", scan_time},
      {"--alert-exceeds-max", ""},
  };
  std::vector<std::string> options;
  for (const auto& [name, value] : limits) {
    if (given(settings.options, name)) continue;
    options.push_back(std::string(name) + (value.empty() ? "" : "=" + value));
  }
  return options;
}

}  // namespace kelpo::clamav
