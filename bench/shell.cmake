# The window shell against a bare GTK 4 + WebKitGTK window and GNOME Text
# Editor: cold start to first paint, memory, bridge round trips; typing
# against a bare textarea and the editor library alone.
pkg_check_modules(SHELL_BENCH_DEPS IMPORTED_TARGET gtk4 webkitgtk-6.0)
if(SHELL_BENCH_DEPS_FOUND AND TARGET jotwick_shell AND TARGET jotwick_app)
  # The bare window also shows the editor library alone, bundled from
  # bench/bare_editor.js as the page's script is: the typing peer.
  jotwick_bundle_js(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/bare_editor.bundle.js
                    ENTRY ${CMAKE_CURRENT_LIST_DIR}/bare_editor.js)
  add_executable(shell_bare_window ${CMAKE_CURRENT_LIST_DIR}/shell_bare_window.cc
                 ${CMAKE_CURRENT_BINARY_DIR}/bare_editor.bundle.js)
  target_link_libraries(shell_bare_window PRIVATE PkgConfig::SHELL_BENCH_DEPS)
  target_include_directories(shell_bare_window PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(shell_bare_window PRIVATE
    BARE_EDITOR_JS="${CMAKE_CURRENT_BINARY_DIR}/bare_editor.bundle.js")

  add_executable(shell_bench_host ${CMAKE_CURRENT_LIST_DIR}/shell_host.cc)
  target_link_libraries(shell_bench_host PRIVATE jotwick_app jotwick_shell)

  add_executable(shell_bench ${CMAKE_CURRENT_LIST_DIR}/shell_bench.cc
                 ${PROJECT_SOURCE_DIR}/tests/shell/desktop.cc
                 ${PROJECT_SOURCE_DIR}/tests/util/child_process.cc)
  target_link_libraries(shell_bench PRIVATE jotwick_app benchmark::benchmark)
  target_compile_definitions(shell_bench PRIVATE
    SHELL_BENCH_HOST="$<TARGET_FILE:shell_bench_host>"
    SHELL_BARE_WINDOW="$<TARGET_FILE:shell_bare_window>")
  add_dependencies(shell_bench shell_bench_host shell_bare_window)
endif()
