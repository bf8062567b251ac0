// The units a catalogue gives its magnitudes and uncertainties in (FITS
// TUNITn, a VOTable FIELD's unit, ECSV's unit, VizieR's units line), read
// by one rule in every format, as the Python package reads astropy's:
// magnitudes as they are, millimagnitudes divided by 1000, and any unit that
// is no magnitude refused by name.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quelmar::catalogue {

// How many of unit make one magnitude: 1 for a magnitude ("mag", "mags",
// "magnitude", "ABmag", "STmag", "Vegamag", "[mag]") and for no unit at
// all (empty or blanks), 1000 for a millimagnitude ("mmag", "millimag",
// "[mmag]"), in any case; nullopt for anything else (a flux, dex, degrees).
std::optional<double> unitsPerMagnitude(std::string_view unit);

// The refusal of a column whose unit is no magnitude: "<column> for the u'
// magnitude is in Jy, which is no magnitude (mag and mmag are read)".
std::string notInMagnitudes(std::string_view column, std::size_t role, std::string_view unit);

}  // namespace quelmar::catalogue
