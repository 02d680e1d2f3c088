# Cross-building for 64-bit Windows with MinGW-w64 (Debian:
# g++-mingw-w64-x86-64-posix), for `cmake --preset windows`.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(LV_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${LV_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LV_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${LV_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${LV_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Everything linked in: the programs need no DLL beyond Windows' own.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# The tests run under wine where it is installed (Debian's wine64 keeps its
# binary off PATH).
find_program(LV_WINE NAMES wine64 wine PATHS /usr/lib/wine /usr/lib/x86_64-linux-gnu/wine NO_CMAKE_FIND_ROOT_PATH)
if(LV_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= ${LV_WINE})
endif()
