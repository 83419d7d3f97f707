// Stands in front of MinGW-w64's mstcpip.h in cmake/CheckWindowsHeaders.cmake: the Windows SDK's header uses the
// Winsock types without including winsock2.h, so a source must include that first.
#ifndef _WINSOCK2API_
#error "include <winsock2.h> before <mstcpip.h>: the Windows SDK's mstcpip.h does not include it"
#endif
#include_next <mstcpip.h>
