# SPDX-License-Identifier: MIT
# cmake -DVERSION=X.Y.Z -DSOURCE_DIR=... -P check_versions.cmake
# The project's version is written in project() of the top CMakeLists.txt;
# the Python package, the Debian changelog's newest entry and the public
# header's version macros must say the same.
file(STRINGS ${SOURCE_DIR}/python/unithid/__init__.py python_line REGEX "^__version__ = ")
string(REGEX REPLACE "^__version__ = \"([^\"]*)\".*" "\\1" python_version "${python_line}")
if(NOT python_version STREQUAL VERSION)
  message(FATAL_ERROR "python/unithid/__init__.py says ${python_version}, the project ${VERSION}")
endif()
file(STRINGS ${SOURCE_DIR}/debian/changelog changelog_line LIMIT_COUNT 1)
string(REGEX REPLACE "^[^ ]+ \\(([^)-]*)(-[^)]*)?\\).*" "\\1" debian_version "${changelog_line}")
if(NOT debian_version STREQUAL VERSION)
  message(FATAL_ERROR "debian/changelog's newest entry is ${debian_version}, the project ${VERSION}")
endif()
set(header_version)
foreach(part MAJOR MINOR PATCH)
  file(STRINGS ${SOURCE_DIR}/include/unithid.h line REGEX "^#define UNITHID_VERSION_${part} ")
  string(REGEX REPLACE "^#define UNITHID_VERSION_${part} ([0-9]+).*" "\\1" number "${line}")
  list(APPEND header_version "${number}")
endforeach()
list(JOIN header_version "." header_version)
if(NOT header_version STREQUAL VERSION)
  message(FATAL_ERROR "include/unithid.h says ${header_version}, the project ${VERSION}")
endif()
message(STATUS "python ${python_version}, debian ${debian_version}, header ${header_version}: all ${VERSION}")
