# Outside JSON at every parse site, with inputs far past the default 4 KiB cap
# (fuzz/deep_json.flags) so that nesting deep enough to overflow a recursion is reached.
nalvo_fuzz(deep_json "${CMAKE_CURRENT_LIST_DIR}/deep_json_fuzz.cpp" DEPS nalvo_network nalvo_socket nalvo_prefs)
nalvo_fuzz_without_function_check(nalvo_network nalvo_socket nalvo_prefs fuzz_deep_json)
