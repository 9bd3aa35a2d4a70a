# Hardening of every binary built from this tree (all targets here are our
# own: GoogleTest and Google Benchmark come prebuilt from Debian):
#   - position-independent executables, so ASLR moves the program too;
#   - stack canaries in functions with arrays or address-taken locals;
#   - relocations read-only after start (RELRO) and resolved at once (BIND_NOW),
#     so the GOT cannot be overwritten later;
#   - glibc's checked string and memory functions (_FORTIFY_SOURCE) in
#     optimised builds without a sanitizer: the checks need optimisation,
#     and the sanitizers replace those functions with their own.
# The package test reads these back from the installed binary.
include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

add_compile_options(-fstack-protector-strong)
add_link_options(LINKER:-z,relro LINKER:-z,now)

string(FIND "${CMAKE_CXX_FLAGS} ${CMAKE_C_FLAGS}" "-fsanitize" JOTWICK_SANITIZED_AT)
if(JOTWICK_SANITIZED_AT EQUAL -1 AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  # Level 3 also checks sizes known only at run time (GCC 12 and later).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12)
    set(JOTWICK_FORTIFY_LEVEL 3)
  else()
    set(JOTWICK_FORTIFY_LEVEL 2)
  endif()
  # Undefined first: some compilers predefine a level of their own.
  add_compile_options(-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=${JOTWICK_FORTIFY_LEVEL})
else()
  set(JOTWICK_FORTIFY_LEVEL 0)
endif()
