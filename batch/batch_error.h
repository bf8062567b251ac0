// quelmar-batch's failures are the catalogue code's: one kind, a message for
// the user, naming the line of the input where one applies.
#pragma once

#include "catalogue/catalogue_error.h"

namespace quelmar::batch {

using BatchError = CatalogueError;

}  // namespace quelmar::batch
