// The text that About writes into the message area: eight lines joined by
// CR LF, no break after the last; every non-empty line ends with a space.
#pragma once

inline constexpr const char kAboutText[] =
    "Quelmar 1.0.0.1 \r\n"
    "\r\n"
    "To transform SDSS u'g'r'i'(z') magnitudes into Johnson-Cousins UBVRcIc magnitudes. \r\n"
    "Reference: Zuzov et al (2002) AJ 123 2121. \r\n"
    "\r\n"
    "Made by the Quelmar developers; free to use and to share. \r\n"
    "https://quelmar.example.org/ \r\n"
    "https://quelmar.example.org/docs/ ";
