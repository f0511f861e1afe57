# SPDX-License-Identifier: MIT
# Fails when a source includes a path that climbs out of its folder ("../"):
# such a path would go round the include roots that keep the layers apart.
# Run by the build as `cmake -DSOURCE_DIR=... -DSTAMP=... -P` this file.
file(GLOB_RECURSE sources ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/src/*.h
     ${SOURCE_DIR}/tests/*.cpp ${SOURCE_DIR}/tests/*.h)
set(found "")
foreach(source ${sources})
  file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]*\\.\\./")
  foreach(line ${lines})
    string(APPEND found "\n  ${source}: ${line}")
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "An #include climbs out of its folder; include \"layer/file.h\" instead:${found}")
endif()
file(TOUCH ${STAMP})
