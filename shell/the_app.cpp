// The program's one application object; the window layer's start-up finds
// it and calls its InitInstance.
#include "transform_app.h"

CTransformApp theApp;
