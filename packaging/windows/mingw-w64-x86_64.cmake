# Cross-building for Windows x64 on Debian with MinGW-w64 (the posix thread
# flavour, which std::thread and Qt need). Used for the Qt it builds against
# and, chain-loaded by that Qt's qt.toolchain.cmake, for the meter itself.
# QUARNEL_MINGW_QT_PREFIX, when set, is where that Qt is (being) installed.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUARNEL_MINGW_QT_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${QUARNEL_MINGW_QT_PREFIX})
# Programs run on the build machine; libraries and headers come from the
# Windows side only, never from the host's /usr.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
