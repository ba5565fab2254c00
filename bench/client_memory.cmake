# The real client's memory: nalvo_chat of a test-hook build signed in to the fake service with
# many chats, each opened once through the automation hook:
#   cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DNALVO_BENCH=ON -DNALVO_TEST_HOOKS=ON
#   cmake --build build/bench --target bench_client_memory && build/bench/bench/bench_client_memory [chats]
add_executable(bench_client_memory "${CMAKE_CURRENT_LIST_DIR}/client_memory_bench.cpp")
set_target_properties(bench_client_memory PROPERTIES NALVO_TEST_CODE ON)
target_link_libraries(bench_client_memory PRIVATE nalvo_options nalvo_testsupport Qt6::Network)
add_dependencies(bench_client_memory nalvo_chat app)
if(NALVO_TEST_HOOKS)
  set(client_memory_hooks true)
else()
  set(client_memory_hooks false)
endif()
target_compile_definitions(bench_client_memory PRIVATE NALVO_CHAT_EXE="$<TARGET_FILE:nalvo_chat>"
  NALVO_BENCH_TEST_HOOKS=${client_memory_hooks})
add_dependencies(bench_all bench_client_memory)
