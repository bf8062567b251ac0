// The one kind of failure the catalogue code reports (quelmar-batch and the
// Python package alike): a message for the user, naming the line of the
// input, the column or the option where one applies.
#pragma once

#include <stdexcept>
#include <string>

namespace quelmar::catalogue {

class CatalogueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace quelmar::catalogue
