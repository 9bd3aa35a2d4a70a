# Hardening of every binary built from this tree (all targets here are our
# own: GoogleTest and Google Benchmark come prebuilt from Debian).
#
# Every build links with full RELRO and BIND_NOW: relocations are resolved at
# start and then made read-only, so the GOT cannot be overwritten later.
#
# Builds without a sanitizer (release, bench) also get
#   - position-independent executables, so ASLR moves the program too;
#   - stack canaries in functions with arrays or address-taken locals;
#   - stack clash protection: a large frame is touched page by page, so it
#     cannot jump over the guard page into another mapping;
#   - control-flow protection (CET, -fcf-protection=full) where the
#     compiler offers it: a landing pad (endbr64) at every function an
#     indirect call may reach, and every object marked as keeping to the
#     shadow stack, so that returns and indirect jumps only reach their
#     intended targets. The linker marks the binary itself (the IBT and
#     SHSTK property note) only when every object it links carries the
#     mark; Debian 12's C start-up files (Scrt1.o, crti.o, crtn.o) and its
#     shared libraries (libc.so.6 among them) carry none, so the binary has
#     no note and the loader would not turn CET on for it anyway. Forcing
#     the note (-z ibt -z shstk) would claim landing pads that _start and
#     _init lack, so it is not done;
#   - the standard library's bounds checks (_GLIBCXX_ASSERTIONS): an index
#     out of range ends the program instead of reading or writing past;
#   - glibc's checked string and memory functions (_FORTIFY_SOURCE) when
#     optimised, since the checks need the optimiser's object sizes.
# The sanitizer builds keep their compile flags as they are: ASan and TSan
# instrument the stack and replace those C library functions themselves
# (FORTIFY's checked variants would bypass their interceptors), and the
# compiler's default PIE still applies there.
#
# The package test reads all of it back from the installed binary, and the
# test command builds the release binary to have it read back from there.
add_link_options(LINKER:-z,relro LINKER:-z,now)

string(FIND "${CMAKE_CXX_FLAGS} ${CMAKE_C_FLAGS}" "-fsanitize" JOTWICK_SANITIZED_AT)
set(JOTWICK_FORTIFY_LEVEL 0)
set(JOTWICK_STACK_PROTECTOR OFF)
set(JOTWICK_CF_PROTECTION OFF)
if(JOTWICK_SANITIZED_AT EQUAL -1)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES C CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  add_compile_options(-fstack-protector-strong -D_GLIBCXX_ASSERTIONS)
  set(JOTWICK_STACK_PROTECTOR ON)
  include(CheckCXXCompilerFlag)
  check_cxx_compiler_flag(-fstack-clash-protection JOTWICK_HAVE_STACK_CLASH)
  if(JOTWICK_HAVE_STACK_CLASH)
    add_compile_options(-fstack-clash-protection)
  endif()
  check_cxx_compiler_flag(-fcf-protection=full JOTWICK_HAVE_CF_PROTECTION)
  set(JOTWICK_CF_PROTECTION ${JOTWICK_HAVE_CF_PROTECTION})
  if(JOTWICK_HAVE_CF_PROTECTION)
    add_compile_options(-fcf-protection=full)
  endif()
  if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
    # Level 3 also checks sizes known only at run time (GCC 12 and later).
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12)
      set(JOTWICK_FORTIFY_LEVEL 3)
    else()
      set(JOTWICK_FORTIFY_LEVEL 2)
    endif()
    # Undefined first: some compilers predefine a level of their own.
    add_compile_options(-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=${JOTWICK_FORTIFY_LEVEL})
  endif()
endif()
