# The reader of what a sharing peer sends.
jotwick_fuzzer(share_payload_fuzz ${CMAKE_CURRENT_LIST_DIR}/share_payload_fuzz.cc)
target_link_libraries(share_payload_fuzz PRIVATE jotwick_core)
