# The page in Chromium against the real service (tests/page's harness):
# typing latency with a 10 MB tab against a 1 KB tab, and load-to-interactive
# of a 20 MB workspace. Run: cmake --build <dir> --target bench_page
find_program(NODE node)
# A target that runs the page benchmark `script` against the harness.
function(jotwick_page_bench target script)
  if(NODE AND TARGET jotwick-page-harness)
    add_custom_target(${target}
      COMMAND ${CMAKE_COMMAND} -E env JOTWICK_PAGE_HARNESS=$<TARGET_FILE:jotwick-page-harness>
              ${NODE} ${CMAKE_CURRENT_LIST_DIR}/${script}
      DEPENDS jotwick-page-harness
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/tests/page
      USES_TERMINAL)
  endif()
endfunction()
jotwick_page_bench(bench_page page_bench.mjs)
# Editing a tab together through the local relay: a key until the peer has
# painted it, against a bare round trip through the same relay; and the start
# of a live session against a one-time copy. Run inside scripts/with-test-env.sh.
jotwick_page_bench(bench_live live_bench.mjs)
