// On the Win32 backend the window layer and the shell use Windows' own API.
#pragma once

#include <windows.h>
