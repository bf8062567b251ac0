/*
 * Names the added columns so that they clash neither with the header nor with each other, by
 * checking each try against one growing set of taken names.
 */
#include "output_columns.h"

#include <cctype>
#include <set>

namespace quelmar::catalogue {

namespace {

std::string lowerCase(std::string name) {
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

}  // namespace

std::array<std::string, kAddedColumnCount> addedColumnNames(const std::vector<std::string>& header,
                                                            NameMatch match) {
  // Only the key is lower-cased; the returned names keep their case.
  const auto key = [match](const std::string& name) {
    return match == NameMatch::IgnoringCase ? lowerCase(name) : name;
  };
  std::set<std::string, std::less<>> taken;
  for (const std::string& name : header) taken.insert(key(name));
  std::array<std::string, kAddedColumnCount> names;
  for (std::size_t k = 0; k < kAddedColumnCount; ++k) {
    const std::string base(k < kResultFieldCount ? kResultColumnNames[k] : kStatusColumnName);
    std::string name = base;
    // With "U" and "U_2" taken, this tries both and settles on "U_3", building each try from base
    // so that suffixes never pile up.
    for (int suffix = 2; taken.count(key(name)) != 0; ++suffix)
      name = base + "_" + std::to_string(suffix);
    taken.insert(key(name));
    names[k] = name;
  }
  return names;
}

}  // namespace quelmar::catalogue
