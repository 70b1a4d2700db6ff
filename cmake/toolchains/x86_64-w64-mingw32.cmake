# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (packages g++-mingw-w64-x86-64-posix
# and binutils-mingw-w64-x86-64). The posix thread model gives std::thread and std::mutex; the
# executables link statically, so that they import Windows system DLLs only and ship alone.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TARNOVEX_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TARNOVEX_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TARNOVEX_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TARNOVEX_MINGW_TRIPLET}-windres)

# Headers, libraries and packages come from the mingw-w64 tree only, never from the host;
# programs (python3, bash, the host's tools) come from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${TARNOVEX_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libstdc++, libgcc and winpthread go into each executable instead of beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# The shipped build (MinSizeRel, the windows preset) carries no symbol tables.
set(CMAKE_EXE_LINKER_FLAGS_MINSIZEREL_INIT "-s")
