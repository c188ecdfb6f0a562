# Checks the version resource of a Windows binary, read back with windres. Run with cmake -P:
#   -DWINDRES=<windres> -DBINARY=<file> -DVERSION=<x.y.z> -DPRODUCT=<name>
# The resource must carry the version as FILEVERSION and PRODUCTVERSION and as the texts
# FileVersion and ProductVersion, the product's name, the file's own name as
# OriginalFilename, and a CompanyName and FileDescription.
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND ${WINDRES} --input ${BINARY} --output-format rc
                RESULT_VARIABLE status OUTPUT_VARIABLE rc ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${WINDRES} cannot read the resources of ${BINARY}: ${errors}")
endif()
if(NOT rc MATCHES "VERSIONINFO")
  message(FATAL_ERROR "${BINARY} has no version resource")
endif()

string(REPLACE "." ", " numbers "${VERSION}")
cmake_path(GET BINARY FILENAME name)
set(expected
  "FILEVERSION ${numbers}, 0"
  "PRODUCTVERSION ${numbers}, 0"
  "VALUE \"FileVersion\", \"${VERSION}\""
  "VALUE \"ProductVersion\", \"${VERSION}\""
  "VALUE \"ProductName\", \"${PRODUCT}\""
  "VALUE \"OriginalFilename\", \"${name}\"")
foreach(line IN LISTS expected)
  string(FIND "${rc}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the version resource of ${BINARY} lacks ${line}:\n${rc}")
  endif()
endforeach()
foreach(value CompanyName FileDescription)
  if(NOT rc MATCHES "VALUE \"${value}\", \"[^\"]+\"")
    message(FATAL_ERROR "the version resource of ${BINARY} has no ${value}:\n${rc}")
  endif()
endforeach()
message(STATUS "${BINARY} carries version ${VERSION} of ${PRODUCT}")
