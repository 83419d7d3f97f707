// Stands in front of MinGW-w64's iphlpapi.h in cmake/CheckWindowsHeaders.cmake: the Windows SDK's header uses the
// Winsock types without including winsock2.h, so a source must include that first. MinGW-w64's includes it itself.
#ifndef _WINSOCK2API_
#error "include <winsock2.h> before <iphlpapi.h>: the Windows SDK's iphlpapi.h does not include it"
#endif
#include_next <iphlpapi.h>
