# Parsers of everything the rendezvous server and the peer send us.
find_package(nlohmann_json 3.10 REQUIRED)
jotwick_fuzzer(wormhole_server_message_fuzz ${CMAKE_CURRENT_LIST_DIR}/wormhole_server_message_fuzz.cc)
target_link_libraries(wormhole_server_message_fuzz PRIVATE jotwick_wormhole_wire)
jotwick_fuzzer(wormhole_peer_message_fuzz ${CMAKE_CURRENT_LIST_DIR}/wormhole_peer_message_fuzz.cc)
target_link_libraries(wormhole_peer_message_fuzz PRIVATE jotwick_wormhole_wire)
