# The reader of what a sharing peer sends.
jotwick_fuzzer(share_payload_fuzz ${CMAKE_CURRENT_LIST_DIR}/share_payload_fuzz.cc)
target_link_libraries(share_payload_fuzz PRIVATE jotwick_share_format)
# The reader of what a peer sends over a live channel.
jotwick_fuzzer(share_live_record_fuzz ${CMAKE_CURRENT_LIST_DIR}/share_live_record_fuzz.cc)
target_link_libraries(share_live_record_fuzz PRIVATE jotwick_share_format)
