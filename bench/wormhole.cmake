# Wall time of one text transfer through the local mailbox server, ours and
# the Python CLI in all four pairings. Run through scripts/with-test-env.sh.
add_executable(wormhole_bench ${CMAKE_CURRENT_LIST_DIR}/wormhole_bench.cc
               ${PROJECT_SOURCE_DIR}/tests/util/child_process.cc)
target_link_libraries(wormhole_bench PRIVATE jotwick_wormhole benchmark::benchmark)
