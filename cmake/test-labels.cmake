# SPDX-License-Identifier: MIT
# unithid_label_tests("NAMES: LABELS" ...): the ctest labels of the calling
# directory's tests, as one table per directory. Each entry names tests and
# the labels they take, both separated by blanks. A name is a test added in
# this directory, or a GoogleTest program built here, whose cases (listed
# by gtest_discover_tests, the cases as ctest tests) all take its labels;
# `*` in a name stands for any run of characters. A name that matches
# nothing is passed over: a test that this platform or this build leaves
# out. Labels add to those given elsewhere.
#
# The table is applied once the directory's CMakeLists.txt has been read
# (a deferred call), so it can stand at the top, before the tests and any
# return(). It needs CMake 3.19 (cmake_language(DEFER)); with an older one
# the tests carry no labels.
#
# The labels: each test's group (library, sim, exports, tool, packaging,
# bindings, realstack: `ctest -L sim`), `host` for the Windows tests that
# run without Wine, and `no_memcheck` on the programs that the memcheck
# stage of scripts/test leaves out.
include_guard(GLOBAL)

function(unithid_label_tests)
  get_property(given DIRECTORY PROPERTY UNITHID_TEST_LABELS SET)
  if(given)
    message(FATAL_ERROR "unithid_label_tests: a second table in ${CMAKE_CURRENT_SOURCE_DIR}; "
                        "keep one per directory")
  endif()
  set_property(DIRECTORY PROPERTY UNITHID_TEST_LABELS "${ARGN}")
  if(NOT CMAKE_VERSION VERSION_LESS 3.19)
    cmake_language(DEFER CALL _unithid_apply_test_labels)
  endif()
endfunction()

function(_unithid_apply_test_labels)
  get_property(entries DIRECTORY PROPERTY UNITHID_TEST_LABELS)
  get_property(tests DIRECTORY PROPERTY TESTS)
  get_property(targets DIRECTORY PROPERTY BUILDSYSTEM_TARGETS)
  set(programs "")
  foreach(entry IN LISTS entries)
    if(NOT entry MATCHES "^([^:]*):(.*)$")
      message(FATAL_ERROR "unithid_label_tests: \"${entry}\" is not \"NAMES: LABELS\"")
    endif()
    set(label_text "${CMAKE_MATCH_2}")
    string(REGEX MATCHALL "[^ \t\r\n]+" names "${CMAKE_MATCH_1}")
    string(REGEX MATCHALL "[^ \t\r\n]+" labels "${label_text}")
    if(NOT names OR NOT labels)
      message(FATAL_ERROR "unithid_label_tests: \"${entry}\" lacks its names or its labels")
    endif()
    foreach(name IN LISTS names)
      string(REPLACE "." "\\." pattern "${name}")
      string(REPLACE "*" ".*" pattern "${pattern}")
      set(matched ${tests})
      list(FILTER matched INCLUDE REGEX "^${pattern}$")
      foreach(test IN LISTS matched)
        get_property(had TEST ${test} PROPERTY LABELS)
        set(all ${had} ${labels})
        list(REMOVE_DUPLICATES all)
        set_property(TEST ${test} PROPERTY LABELS ${all})
      endforeach()
      set(matched ${targets})
      list(FILTER matched INCLUDE REGEX "^${pattern}$")
      foreach(target IN LISTS matched)
        get_property(type TARGET ${target} PROPERTY TYPE)
        if(type STREQUAL "EXECUTABLE")
          list(APPEND programs ${target})
          list(APPEND labels_of_${target} ${labels})
        endif()
      endforeach()
    endforeach()
  endforeach()

  # A program's cases exist only when ctest reads the directory, after
  # gtest_discover_tests's own include files, which leave their names in
  # <program>_TESTS: this file, included after those, labels them.
  list(REMOVE_DUPLICATES programs)
  set(script "")
  foreach(program IN LISTS programs)
    list(REMOVE_DUPLICATES labels_of_${program})
    string(APPEND script "if(${program}_TESTS)\n"
                         "  set_tests_properties(\${${program}_TESTS} PROPERTIES LABELS \"${labels_of_${program}}\")\n"
                         "endif()\n")
  endforeach()
  if(script)
    set(file ${CMAKE_CURRENT_BINARY_DIR}/unithid_test_labels.cmake)
    file(WRITE ${file} "${script}")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
  endif()
endfunction()
