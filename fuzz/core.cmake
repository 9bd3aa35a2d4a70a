# The state file reader: any bytes must give a state or a refusal, never a
# crash, a leak or a sanitizer report; what it reads must survive a write.
jotwick_fuzzer(core_state_reader_fuzz ${CMAKE_CURRENT_LIST_DIR}/core_state_reader_fuzz.cc)
target_link_libraries(core_state_reader_fuzz PRIVATE jotwick_core)

# The journal reader: any bytes must replay to a valid workspace or stop,
# never crash or read past a record it refused.
jotwick_fuzzer(core_journal_reader_fuzz ${CMAKE_CURRENT_LIST_DIR}/core_journal_reader_fuzz.cc)
target_link_libraries(core_journal_reader_fuzz PRIVATE jotwick_store)
