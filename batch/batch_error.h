// The one kind of failure the catalogue tool reports: a message for the
// user, naming the line of the input where one applies.
#pragma once

#include <stdexcept>
#include <string>

namespace quelmar::batch {

class BatchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace quelmar::batch
