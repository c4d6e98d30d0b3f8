# SPDX-License-Identifier: MIT
# cmake -DNM=... -DLIB=... [-DOBJDUMP=... -DSONAME=...] [-DSIM_NAMES=a;b] -P check_exports.cmake
#
# The shipped library's dynamic symbol table holds exactly its eleven
# functions, each under the version node UNITHID_1, and the handle
# interface's unithid_* functions, each under UNITHID_2, and nothing else;
# the simulated library also its own SIM_NAMES, under UNITHID_SIM_1.
cmake_minimum_required(VERSION 3.16)
include(${CMAKE_CURRENT_LIST_DIR}/interface_names.cmake)
set(expected ${eleven} ${handle} ${SIM_NAMES})
list(SORT expected)

execute_process(COMMAND ${NM} -D --defined-only ${LIB}
  OUTPUT_VARIABLE table RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIB}: ${err}")
endif()

string(REPLACE "\n" ";" lines "${table}")
set(found)
set(faults)
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    continue()
  endif()
  # "<address> <type> <name>[@[@]<version>]"
  if(NOT line MATCHES "^[0-9a-fA-F]+ ([A-Za-z]) ([^@ ]+)(@@?([^ ]+))?$")
    list(APPEND faults "unreadable line: ${line}")
    continue()
  endif()
  set(type "${CMAKE_MATCH_1}")
  set(name "${CMAKE_MATCH_2}")
  set(version "${CMAKE_MATCH_4}")
  # The version definition itself.
  if(type STREQUAL "A" AND (name STREQUAL "UNITHID_1" OR name STREQUAL "UNITHID_2" OR
                            (SIM_NAMES AND name STREQUAL "UNITHID_SIM_1")))
    continue()
  endif()
  list(APPEND found "${name}")
  if(NOT type STREQUAL "T")
    list(APPEND faults "${name}: symbol type ${type}, not a function")
  endif()
  set(node UNITHID_1)
  if(name IN_LIST handle)
    set(node UNITHID_2)
  elseif(name IN_LIST SIM_NAMES)
    set(node UNITHID_SIM_1)
  endif()
  if(NOT line MATCHES "@@${node}$")
    list(APPEND faults "${name}: version '${version}', not the default version ${node}")
  endif()
endforeach()

list(SORT found)
if(NOT found STREQUAL expected)
  list(APPEND faults "exported: ${found}; expected exactly: ${expected}")
endif()

if(OBJDUMP AND SONAME)
  execute_process(COMMAND ${OBJDUMP} -p ${LIB} OUTPUT_VARIABLE headers RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT headers MATCHES "SONAME +${SONAME}\n")
    list(APPEND faults "SONAME is not ${SONAME}")
  endif()
endif()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "${LIB}:\n  ${text}")
endif()
message(STATUS "${LIB}: exactly the eleven exports at UNITHID_1 and the handle interface at UNITHID_2")
