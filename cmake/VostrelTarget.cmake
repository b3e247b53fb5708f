# Small helpers so every target gets the same flags.

function(vostrel_target_defaults target)
  target_compile_options(${target} PRIVATE ${VOSTREL_WARNING_FLAGS})
  target_compile_features(${target} PUBLIC cxx_std_20)
endfunction()

# vostrel_add_test(NAME name SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s]
#                  [ENVIRONMENT ...] [ARGS ...])
# Adds one GoogleTest executable as one CTest test. Tests run with the
# source tree in VOSTREL_SOURCE_DIR and the build tree in VOSTREL_BUILD_DIR.
function(vostrel_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT;ARGS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  vostrel_target_defaults(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME} ${T_ARGS})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  # `vostrel_unit_tests` builds every unit test and nothing else (the
  # sanitizer run of scripts/test.sh builds only that).
  if("unit" IN_LIST T_LABELS)
    if(NOT TARGET vostrel_unit_tests)
      add_custom_target(vostrel_unit_tests)
    endif()
    add_dependencies(vostrel_unit_tests ${T_NAME})
  endif()
  # Whatever a test writes for "the user" (window state, zoom, failed
  # updates) goes to a home of its own in the build tree, never to the
  # home of whoever runs the tests.
  set(test_home "${PROJECT_BINARY_DIR}/test-homes/${T_NAME}")
  set(xdg_dirs "XDG_CONFIG_HOME=${test_home}/config;XDG_DATA_HOME=${test_home}/data;XDG_STATE_HOME=${test_home}/state;XDG_CACHE_HOME=${test_home}/cache")
  set_tests_properties(${T_NAME} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    LABELS "${T_LABELS}"
    ENVIRONMENT "VOSTREL_SOURCE_DIR=${PROJECT_SOURCE_DIR};VOSTREL_BUILD_DIR=${PROJECT_BINARY_DIR};${xdg_dirs};${T_ENVIRONMENT}")
endfunction()
