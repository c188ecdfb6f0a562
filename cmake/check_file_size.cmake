# Checks that a file is smaller than a bound. Run with cmake -P:
#   -DFILE=<file> -DBELOW=<bytes>
cmake_minimum_required(VERSION 3.25)
file(SIZE ${FILE} size)
if(NOT size LESS BELOW)
  message(FATAL_ERROR "${FILE} has ${size} bytes, not fewer than ${BELOW}")
endif()
message(STATUS "${FILE} has ${size} bytes, fewer than ${BELOW}")
