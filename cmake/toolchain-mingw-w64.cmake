# Cross-builds kob for 64-bit Windows with Debian's mingw-w64 (package
# g++-mingw-w64-x86-64-posix): the posix-threads compilers, whose C++ runtime
# has std::thread; the plain x86_64-w64-mingw32-g++ names the win32-threads
# one. Every program is linked static (libgcc, libstdc++, winpthread), so an
# exe needs no DLL beyond Windows' own. Tests run under wine
# (CMAKE_CROSSCOMPILING_EMULATOR; scripts/windows-test keeps its server warm).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KOB_MINGW_TRIPLET x86_64-w64-mingw32)

find_program(CMAKE_C_COMPILER ${KOB_MINGW_TRIPLET}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER ${KOB_MINGW_TRIPLET}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER ${KOB_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KOB_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

find_program(KOB_WINE NAMES wine wine64)
if(KOB_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KOB_WINE})
endif()
