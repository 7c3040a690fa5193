# Cross-building for Windows x64 on Debian 13 with MinGW-w64 GCC 14 (the
# posix thread flavour, which std::thread and Qt need): the compiler that
# built the Qt for Windows of scripts/windows, whose C++ interface and
# run-time DLLs are that GCC's. Chain-loaded by that Qt's qt.toolchain.cmake
# (whose own chain-loaded file names the machine the Qt was built on).
# QUARNEL_MINGW_QT_PREFIX is where that Qt was unpacked,
# QUARNEL_MINGW_QRENCODE_PREFIX where scripts/windows built libqrencode.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUARNEL_MINGW_QT_PREFIX QUARNEL_MINGW_QRENCODE_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${QUARNEL_MINGW_QT_PREFIX} ${QUARNEL_MINGW_QRENCODE_PREFIX})
# Programs run on the build machine; libraries and headers come from the
# Windows side only, never from the host's /usr.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
