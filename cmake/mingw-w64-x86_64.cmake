# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 compilers, their POSIX-threads variant (its C++ library
# has std::thread and std::mutex, which GoogleTest needs):
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DPORTLOOM_QT=OFF
# With Qt for MinGW-w64 it is chain-loaded from Qt's own toolchain file (tests/run-windows.sh shows how).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PORTLOOM_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PORTLOOM_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PORTLOOM_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${PORTLOOM_MINGW_TRIPLE}-windres)

# Libraries and packages come from the cross tree (and from what is named explicitly, such as GTest_DIR), programs
# from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${PORTLOOM_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C++ runtime is the compiler's DLLs (libstdc++-6, libgcc_s_seh-1, libwinpthread-1), the ones Qt's DLLs load
# too: one copy of the runtime per process, so exceptions and the heap are shared across the DLL boundary. The zip
# carries them beside the programs; tests find them through WINEPATH.
