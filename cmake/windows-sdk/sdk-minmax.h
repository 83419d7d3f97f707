// The min and max macros of the Windows SDK's windows.h (its minwindef.h), which the headers here that stand in for
// windows.h and winsock2.h define as the SDK's do: MinGW-w64's define them for C only. They turn std::min(a, b) in the
// code that follows into a syntax error unless the build defines NOMINMAX; MinGW-w64's C++ library defines that
// itself, so cmake/CheckWindowsHeaders.cmake reads it from the command line and says so with PORTLOOM_SDK_MINMAX.
#ifdef PORTLOOM_SDK_MINMAX
#ifndef max
#define max(a, b) (((a) > (b)) ? (a) : (b))
#endif
#ifndef min
#define min(a, b) (((a) < (b)) ? (a) : (b))
#endif
#endif
