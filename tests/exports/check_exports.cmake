# SPDX-License-Identifier: MIT
# cmake -DNM=... -DLIB=... [-DOBJDUMP=... -DSONAME=...] -P check_exports.cmake
#
# The shipped library's dynamic symbol table holds exactly its eleven
# functions, each under the version node UNITHID_1, and nothing else.
set(expected
  catch_long_radio_id catch_radio_id connect disconnect read_message read_to_file
  refresh_parameters reset_unit rtc_update send_message write_from_file)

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
  if(type STREQUAL "A" AND name STREQUAL "UNITHID_1")
    continue()
  endif()
  list(APPEND found "${name}")
  if(NOT type STREQUAL "T")
    list(APPEND faults "${name}: symbol type ${type}, not a function")
  endif()
  if(NOT line MATCHES "@@UNITHID_1$")
    list(APPEND faults "${name}: version '${version}', not the default version UNITHID_1")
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
message(STATUS "${LIB}: exactly the eleven exports, each at UNITHID_1")
