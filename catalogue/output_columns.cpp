#include "output_columns.h"

#include <set>

namespace quelmar::catalogue {

std::array<std::string, kAddedColumnCount> addedColumnNames(
    const std::vector<std::string>& header) {
  std::set<std::string, std::less<>> taken(header.begin(), header.end());
  std::array<std::string, kAddedColumnCount> names;
  for (std::size_t k = 0; k < kAddedColumnCount; ++k) {
    const std::string base(k < kResultFieldCount ? kResultColumnNames[k] : kStatusColumnName);
    std::string name = base;
    for (int suffix = 2; taken.count(name) != 0; ++suffix)
      name = base + "_" + std::to_string(suffix);
    taken.insert(name);
    names[k] = name;
  }
  return names;
}

}  // namespace quelmar::catalogue
