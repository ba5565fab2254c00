# The realtime link's receive path (framing, envelopes, every handled kind) and the reader.
nalvo_fuzz(socket "${CMAKE_CURRENT_LIST_DIR}/socket_fuzz.cpp" DEPS nalvo_socket)
nalvo_fuzz_without_function_check(nalvo_socket nalvo_http nalvo_async nalvo_models nalvo_utils nalvo_config fuzz_socket)
