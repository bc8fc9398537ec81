# Every name a program's --help gives (its options, the simulated receiver's
# options, environment variables, setting keys, files) is in its manual page;
# fails naming those that are not.
# Usage: cmake -DPROGRAM=path/to/program -DPAGE=path/to/program.1 -P ManPageNamesHelp.cmake
execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR help STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} --help: status ${status}, ${help}")
endif()
file(READ ${PAGE} page)

# The page's text without its markup or white space, as the names are looked
# for: ".BI \-\-can= BUS" and "\fB\-\-can=\fIBUS\fR" both read "--can=BUS".
string(REGEX REPLACE "(^|\n)\\.\\\\\"[^\n]*" "\n" page "${page}")
string(REGEX REPLACE "(^|\n)\\.[A-Za-z]+" "\n" page "${page}")
string(REPLACE "\\-" "-" page "${page}")
string(REPLACE "\\(ti" "~" page "${page}")
string(REGEX REPLACE "\\\\f[BIRP]|\\\\c|\\\\&|\\\\\\(..|\"|[ \t\n]" "" page "${page}")

set(names)
# Options: --opt (but "--opt" itself, which stands for any), -o, /p, /b0.
string(REGEX MATCHALL "--[a-z][a-z-]*[a-z]" found "${help}")
list(REMOVE_ITEM found --opt)
list(APPEND names ${found})
string(REGEX MATCHALL "[ \n]-[a-z],|[ \n]/(p|b[0-3])" found "${help}")
foreach(name IN LISTS found)
  string(REGEX REPLACE "^[ \n]|,$" "" name "${name}")
  list(APPEND names ${name})
endforeach()
# Environment variables, setting keys, files.
string(REGEX MATCHALL "[A-Z][A-Z0-9]*_[A-Z0-9_]+|(can|calibration|service|history)/[A-Za-z]+" found "${help}")
list(APPEND names ${found})
string(REGEX MATCHALL "[A-Za-z0-9_-]+\\.(sqlite|ini)|~/\\.pgpass" found "${help}")
list(APPEND names ${found})
# The simulated receiver's and the built-in bus's options: each line of their
# tables starts with the option at the left margin, then its value or the
# column's spaces (bus-... stands for the bus's options, another table). A
# '[' would stop a CMake list at it: a blank stands for it.
string(REPLACE "[" " " tables "${help}")
string(REGEX MATCHALL "\n(fault=[a-z-]*[a-z])[: ]" faults "${tables}")
string(REGEX MATCHALL "\n([a-z][a-z-]*[a-z])(=|  )" found "${tables}")
foreach(name IN LISTS faults found)
  string(REGEX REPLACE "^\n|[: ]+$" "" name "${name}")
  if(NOT name STREQUAL "fault=")  # a fault's line names fault=KIND
    list(APPEND names ${name})
  endif()
endforeach()
list(REMOVE_DUPLICATES names)

set(missing)
foreach(name IN LISTS names)
  string(FIND "${page}" "${name}" at)
  if(at EQUAL -1)
    list(APPEND missing ${name})
  endif()
endforeach()
list(LENGTH names count)
if(missing)
  list(JOIN missing " " missing)
  message(FATAL_ERROR "${PAGE} lacks what '${PROGRAM} --help' names: ${missing}")
endif()
message(STATUS "${PAGE} names all ${count} names of '${PROGRAM} --help'")
