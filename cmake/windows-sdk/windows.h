// Stands in front of MinGW-w64's windows.h in cmake/CheckWindowsHeaders.cmake, with the Windows SDK's min and max.
#include_next <windows.h>
#include "sdk-minmax.h"
