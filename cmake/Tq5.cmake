# Warnings for every target of ours: link tq5_warnings (PRIVATE).
add_library(tq5_warnings INTERFACE)
target_compile_options(tq5_warnings INTERFACE -Wall -Wextra $<$<BOOL:${TQ5_WERROR}>:-Werror>)

# ThreadSanitizer's options for every test; a test that adds its own appends
# them to these (the last TSAN_OPTIONS given wins). Debian's Qt is built
# without ThreadSanitizer: what Qt's own threads (its thread pool, started when
# a dialog shows) allocate and free among themselves is none of ours, and
# ignore_noninstrumented_modules leaves it out; every access our code makes is
# still watched.
set(TQ5_TSAN_OPTIONS "suppressions=${CMAKE_SOURCE_DIR}/scripts/tsan.supp:halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1")

# tq5_add_test(NAME SOURCES a.cpp b.cpp LIBS x y [LABELS l])
# One test executable per call; every test runs offscreen and with the
# project's test environment: settings and history in the build folder,
# never the user's.
function(tq5_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT;SHARDS" "SOURCES;LIBS;LABELS" ${ARGN})
  # A library name that is no target would only fail at link time, or be
  # taken from the system; stop here instead.
  foreach(lib IN LISTS T_LIBS)
    if(NOT TARGET ${lib})
      message(FATAL_ERROR "${name}: ${lib} is not a target")
    endif()
  endforeach()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads tq5_warnings)
  # The tests' own helpers are named from the top folder ("tests/...").
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # A long test binary runs as SHARDS tests side by side (GoogleTest's own
  # sharding); each test has settings and data folders of its own.
  if(NOT T_SHARDS)
    set(T_SHARDS 1)
  endif()
  math(EXPR last "${T_SHARDS} - 1")
  foreach(shard RANGE ${last})
    if(T_SHARDS EQUAL 1)
      set(test ${name})
      set(sharding "")
    else()
      set(test ${name}-${shard})
      set(sharding ";GTEST_TOTAL_SHARDS=${T_SHARDS};GTEST_SHARD_INDEX=${shard}")
    endif()
    set(home ${CMAKE_BINARY_DIR}/test-home/${test})
    # The bus locks of the machine's programs are not the tests'.
    file(MAKE_DIRECTORY ${home}/lock)
    add_test(NAME ${test} COMMAND ${name})
    set_tests_properties(${test} PROPERTIES
      TIMEOUT ${T_TIMEOUT}
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TQ5_CAN=sim;XDG_CONFIG_HOME=${home}/config;XDG_DATA_HOME=${home}/data;TQ5_LOCK_DIR=${home}/lock${sharding}"
      LABELS "${T_LABELS}")
    if(TQ5_TSAN)
      set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "TSAN_OPTIONS=${TQ5_TSAN_OPTIONS}")
    endif()
  endforeach()
endfunction()
