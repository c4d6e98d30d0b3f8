# SPDX-License-Identifier: MIT
# cmake -DOBJDUMP=... -DWINDRES=... -DLIB=... -DVERSION=1.2.3 -DWINDOWS=6.0
#       -P check_version_windows.cmake
#
# A Windows DLL of the library carries what a host reads of it without
# loading it:
#   - a version resource whose file and product versions are VERSION (the
#     fixed numbers and the strings alike), with the product name and a
#     file description;
#   - the PE subsystem version WINDOWS, the oldest Windows its imports run
#     on (a loader refuses a DLL that claims a newer one, and one that
#     claims an older one fails there at its first missing import).
cmake_minimum_required(VERSION 3.16)
set(faults)

execute_process(COMMAND ${OBJDUMP} -p ${LIB}
  OUTPUT_VARIABLE headers RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p failed on ${LIB}: ${err}")
endif()
string(REGEX MATCH "MajorSubsystemVersion[ \t]+([0-9]+)" _ "${headers}")
set(major "${CMAKE_MATCH_1}")
string(REGEX MATCH "MinorSubsystemVersion[ \t]+([0-9]+)" _ "${headers}")
set(minor "${CMAKE_MATCH_1}")
if(NOT "${major}.${minor}" STREQUAL "${WINDOWS}")
  list(APPEND faults "subsystem version ${major}.${minor}, not ${WINDOWS}")
endif()

# windres reads the resources of a PE file back as a script.
execute_process(COMMAND ${WINDRES} -i ${LIB} -O rc
  OUTPUT_VARIABLE resources RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT resources MATCHES "VERSIONINFO")
  list(APPEND faults "no version resource")
else()
  string(REPLACE "." ", " numbers "${VERSION}")
  foreach(field FILEVERSION PRODUCTVERSION)
    if(NOT resources MATCHES "${field} ${numbers}, 0\n")
      list(APPEND faults "${field} is not ${numbers}, 0")
    endif()
  endforeach()
  foreach(value "FileVersion\", \"${VERSION}\"" "ProductVersion\", \"${VERSION}\""
                "ProductName\", \"unithid\"")
    string(FIND "${resources}" "VALUE \"${value}" at)
    if(at EQUAL -1)
      list(APPEND faults "no VALUE \"${value}")
    endif()
  endforeach()
  if(NOT resources MATCHES "VALUE \"FileDescription\", \"[^\"]+\"")
    list(APPEND faults "no file description")
  endif()
endif()

if(faults)
  list(JOIN faults "; " text)
  message(FATAL_ERROR "${LIB}: ${text}")
endif()
message(STATUS "${LIB}: version ${VERSION}, Windows ${WINDOWS} and later")
