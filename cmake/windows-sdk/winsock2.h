// Stands in front of MinGW-w64's winsock2.h in cmake/CheckWindowsHeaders.cmake, with the Windows SDK's min and max.
#include_next <winsock2.h>
#include "sdk-minmax.h"
