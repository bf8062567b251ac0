// The text that About writes into the message area: eight lines joined by
// CR LF, no break after the last; every non-empty line ends with a space.
#pragma once

#ifndef QUELMAR_VERSION
#error "QUELMAR_VERSION (from the resource script's version block) must be defined"
#endif

inline constexpr const char kAboutText[] =
    "Quelmar " QUELMAR_VERSION
    " \r\n"
    "\r\n"
    "To transform SDSS u'g'r'i'(z') magnitudes into Johnson-Cousins UBVRcIc magnitudes. \r\n"
    "Reference: Zuzov et al (2002) AJ 123 2121. \r\n"
    "\r\n"
    "Made by the Quelmar developers; free to use and to share. \r\n"
    // The project has no web home yet: where to read more, and the licence,
    // rather than addresses that would lead nowhere.
    "Manuals: man quelmar, man quelmar-batch \r\n"
    "Licence: BSD 3-Clause (LICENSE.txt) ";
