# SPDX-License-Identifier: MIT
# cmake -DOBJDUMP=... -DLIB=... -DARCH=x86_64|i686 -DALLOWED_DLLS=a.dll;b.dll
#       [-DSIM_NAMES=a;b] -P check_exports_windows.cmake
#
# A Windows DLL of the library, read from its headers:
#   - its export table holds exactly the eleven functions and the handle
#     interface's unithid_* functions (and the simulated library's own
#     SIM_NAMES) under their plain
#     names (no leading underscore, no @N of stdcall, nothing else), and no
#     entry beside them that has no name (exported by ordinal only);
#   - it imports from no DLL but ALLOWED_DLLS (no C or C++ run-time DLL of
#     the compiler's: those are linked in statically);
#   - on 32-bit x86 no export removes its own arguments (no "ret $N"): the
#     caller does, as cdecl has it.
cmake_minimum_required(VERSION 3.16)
include(${CMAKE_CURRENT_LIST_DIR}/interface_names.cmake)
set(expected ${eleven} ${handle} ${SIM_NAMES})
list(SORT expected)

execute_process(COMMAND ${OBJDUMP} -p ${LIB}
  OUTPUT_VARIABLE headers RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p failed on ${LIB}: ${err}")
endif()

set(faults)

# "[Ordinal/Name Pointer] Table" then one "[   n] name" line per export.
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n(\t\\[ *[0-9]+\\] [^\n]*\n)*" table "${headers}")
if(NOT table)
  list(APPEND faults "no export name table")
endif()
string(REGEX MATCHALL "\t\\[ *[0-9]+\\] [^\n]+" entries "${table}")
set(found)
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "^\t\\[ *[0-9]+\\] " "" name "${entry}")
  list(APPEND found "${name}")
endforeach()
list(SORT found)
if(NOT found STREQUAL expected)
  # Joined first: a list inside the message would split it into faults.
  list(JOIN found ", " found_text)
  list(JOIN expected ", " expected_text)
  list(APPEND faults "exported: ${found_text}; expected exactly: ${expected_text}")
endif()

# Every entry point of the export address table, named or not: an entry
# exported by ordinal only is in this table and in no list of names.
string(REGEX MATCH "Export Address Table -- Ordinal Base [0-9]+\n(\t\\[ *[0-9]+\\] [^\n]*\n)*" address_table
       "${headers}")
string(REGEX MATCHALL "\t\\[ *[0-9]+\\] \\+base\\[ *[0-9]+\\] [^\n]+" addresses "${address_table}")
list(LENGTH addresses address_count)
list(LENGTH expected expected_count)
if(NOT address_count EQUAL expected_count)
  list(APPEND faults "${address_count} entry points in the export address table, not ${expected_count}")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
set(dlls)
foreach(line IN LISTS imports)
  string(SUBSTRING "${line}" 10 -1 dll)
  string(TOLOWER "${dll}" dll)
  list(APPEND dlls "${dll}")
  if(NOT dll IN_LIST ALLOWED_DLLS)
    list(APPEND faults "imports from ${dll}; allowed: ${ALLOWED_DLLS}")
  endif()
endforeach()

if(ARCH STREQUAL "i686")
  execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${LIB}
    OUTPUT_VARIABLE code RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -d failed on ${LIB}: ${err}")
  endif()
  foreach(name IN LISTS expected)
    # The function's instructions: from its label to the next label.
    string(REGEX MATCH "<_${name}(@[0-9]+)?>:\n([^<]|<[^>\n]*>[^:])*" body "${code}")
    if(NOT body)
      list(APPEND faults "${name}: no code under the symbol _${name}")
    elseif(body MATCHES "\tret +\\$")
      list(APPEND faults "${name}: removes its own arguments (ret \$N), not cdecl")
    endif()
  endforeach()
endif()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "${LIB}:\n  ${text}")
endif()
message(STATUS "${LIB}: exactly the eleven exports and the handle interface; imports from ${dlls}")
