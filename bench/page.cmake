# The page in Chromium against the real service (tests/page's harness):
# typing latency with a 10 MB tab against a 1 KB tab, and load-to-interactive
# of a 20 MB workspace. Run: cmake --build <dir> --target bench_page
find_program(NODE node)
if(NODE AND TARGET jotwick-page-harness)
  add_custom_target(bench_page
    COMMAND ${CMAKE_COMMAND} -E env JOTWICK_PAGE_HARNESS=$<TARGET_FILE:jotwick-page-harness>
            ${NODE} ${CMAKE_CURRENT_LIST_DIR}/page_bench.mjs
    DEPENDS jotwick-page-harness
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/tests/page
    USES_TERMINAL)
endif()
