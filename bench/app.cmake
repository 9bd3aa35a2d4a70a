# The service through the bridge table: SaveTab latency (p50/p99), one typed
# character saved by changes against the whole text, GetState of
# a large workspace, and how many state-file writes a burst of saves costs.
# Peers in the same binary: RapidJSON parsing the same arguments and writing
# the same state, when its headers are installed (JOTWICK_BENCH_DEPS=1).
add_executable(app_bench ${CMAKE_CURRENT_LIST_DIR}/app_bench.cc)
target_link_libraries(app_bench PRIVATE jotwick_app benchmark::benchmark)
