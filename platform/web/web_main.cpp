// The program's entry in the page: the window layer's start, then the note
// that the program has ended (with a button that starts it again).
#include "platform/win_app.h"

extern "C" void quelmarShowEnded();

int main() {
  const int exitCode = quelmar::platform::runApplication("quelmar");
  quelmarShowEnded();
  return exitCode;
}
