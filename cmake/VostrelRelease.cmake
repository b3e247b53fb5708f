# Release builds are small. Measured on the program's executable, stripped
# (0.65 MB with CMake's defaults):
#   -O2 instead of -O3                                    0.59 MB
#   and link-time optimisation                           0.38 MB
# (-Os with link-time optimisation gives 0.29 MB; -O2, which Debian builds its
# own packages with, keeps the speed.)
# Every function and datum sits in a section of its own, so that the linker
# drops what nothing uses; libraries are linked only when something of
# theirs is used; and, as Debian builds its own packages, the C library's
# functions check their buffers where they can and the relocations are
# read-only after start-up. `cmake --install --strip` strips the executable.
foreach(language C CXX)
  string(REPLACE "-O3" "-O2" CMAKE_${language}_FLAGS_RELEASE "${CMAKE_${language}_FLAGS_RELEASE}")
endforeach()
add_compile_options(
  "$<$<CONFIG:Release>:-ffunction-sections>"
  "$<$<CONFIG:Release>:-fdata-sections>"
  "$<$<CONFIG:Release>:-D_FORTIFY_SOURCE=2>")
add_link_options(
  "$<$<CONFIG:Release>:LINKER:--gc-sections>"
  "$<$<CONFIG:Release>:LINKER:--as-needed>"
  "$<$<CONFIG:Release>:LINKER:-z,relro>"
  "$<$<CONFIG:Release>:LINKER:-z,now>")
# (The check builds a small project: only where a Release build can be made.)
if(CMAKE_BUILD_TYPE STREQUAL "Release" OR CMAKE_CONFIGURATION_TYPES)
  include(CheckIPOSupported)
  check_ipo_supported(RESULT VOSTREL_LTO_SUPPORTED OUTPUT VOSTREL_LTO_PROBLEM LANGUAGES C CXX)
  if(VOSTREL_LTO_SUPPORTED)
    set(CMAKE_INTERPROCEDURAL_OPTIMIZATION_RELEASE ON)
  else()
    message(STATUS "Release builds without link-time optimisation: ${VOSTREL_LTO_PROBLEM}")
  endif()
endif()
