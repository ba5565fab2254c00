# The real client's memory while pictures are browsed in the image viewer: nalvo_chat of a
# test-hook build, one chat of phone photos, each opened in the viewer and closed, round after
# round:
#   cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DNALVO_BENCH=ON -DNALVO_TEST_HOOKS=ON
#   cmake --build build/bench --target bench_viewer_memory && build/bench/bench/bench_viewer_memory [views]
add_executable(bench_viewer_memory "${CMAKE_CURRENT_LIST_DIR}/viewer_memory_bench.cpp")
set_target_properties(bench_viewer_memory PROPERTIES NALVO_TEST_CODE ON)
target_link_libraries(bench_viewer_memory PRIVATE nalvo_options nalvo_testsupport Qt6::Network)
add_dependencies(bench_viewer_memory nalvo_chat app)
if(NALVO_TEST_HOOKS)
  set(viewer_memory_hooks true)
else()
  set(viewer_memory_hooks false)
endif()
target_compile_definitions(bench_viewer_memory PRIVATE NALVO_CHAT_EXE="$<TARGET_FILE:nalvo_chat>"
  NALVO_BENCH_TEST_HOOKS=${viewer_memory_hooks})
add_dependencies(bench_all bench_viewer_memory)
