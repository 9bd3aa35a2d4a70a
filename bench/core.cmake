# The state file codec against general JSON libraries and memcpy, and the
# store's writes. The peer libraries come with JOTWICK_BENCH_DEPS=1; without
# them only the store benchmark is built.
find_package(nlohmann_json QUIET)
find_package(simdjson QUIET)
find_path(RAPIDJSON_INCLUDE_DIR rapidjson/prettywriter.h)
if(nlohmann_json_FOUND AND simdjson_FOUND AND RAPIDJSON_INCLUDE_DIR)
  add_executable(core_json_bench ${CMAKE_CURRENT_LIST_DIR}/core_json_bench.cc)
  target_include_directories(core_json_bench PRIVATE ${RAPIDJSON_INCLUDE_DIR})
  target_link_libraries(core_json_bench PRIVATE jotwick_core benchmark::benchmark
                        nlohmann_json::nlohmann_json simdjson::simdjson)
else()
  message(STATUS "core_json_bench skipped: install the peers with JOTWICK_BENCH_DEPS=1")
endif()
add_executable(core_store_bench ${CMAKE_CURRENT_LIST_DIR}/core_store_bench.cc)
target_link_libraries(core_store_bench PRIVATE jotwick_store benchmark::benchmark)
