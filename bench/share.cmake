# Share click to code, and Connect to received tab, on the local mailbox
# server, next to Debian's wormhole CLI sending and receiving in the same run.
if(TARGET jotwick_app)
  add_executable(share_bench ${CMAKE_CURRENT_LIST_DIR}/share_bench.cc
                 ${PROJECT_SOURCE_DIR}/tests/util/child_process.cc)
  target_link_libraries(share_bench PRIVATE jotwick_app benchmark::benchmark)
endif()
