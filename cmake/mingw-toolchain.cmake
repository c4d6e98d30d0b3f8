# SPDX-License-Identifier: MIT
# Cross-building for Windows with Debian's mingw-w64 compilers of the posix
# thread model (std::thread and std::mutex need it). Included by
# toolchain-mingw-x86_64.cmake and toolchain-mingw-i686.cmake, which set
# UNITHID_MINGW_ARCH; a build passes one of those as CMAKE_TOOLCHAIN_FILE.
#
# Programs built for Windows run here under Wine, through wine-run, which
# CMake uses as the cross-compiling emulator for the tests (WINEPREFIX and
# WINEDEBUG come from the environment; scripts/windows sets both).
if(NOT UNITHID_MINGW_ARCH)
  message(FATAL_ERROR "Use toolchain-mingw-x86_64.cmake or toolchain-mingw-i686.cmake")
endif()

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${UNITHID_MINGW_ARCH})
set(UNITHID_MINGW_TRIPLET ${UNITHID_MINGW_ARCH}-w64-mingw32)

set(CMAKE_C_COMPILER ${UNITHID_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${UNITHID_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${UNITHID_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${UNITHID_MINGW_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${UNITHID_MINGW_TRIPLET}-ranlib CACHE FILEPATH "")
set(CMAKE_DLLTOOL ${UNITHID_MINGW_TRIPLET}-dlltool CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${UNITHID_MINGW_TRIPLET}-objdump CACHE FILEPATH "")

# Libraries and headers from the mingw-w64 tree only, programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${UNITHID_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(UNITHID_WINE wine)
if(UNITHID_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)
endif()
