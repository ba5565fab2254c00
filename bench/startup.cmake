# Start-up to the first frame that shows the login page: nalvo_chat against a bare Qt Widgets
# window of that frame's size drawing one line of text. Works with any build (it watches Qt's
# painting log):
#   cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DNALVO_BENCH=ON [-DNALVO_TEST_HOOKS=ON]
#   cmake --build build/bench --target bench_startup && build/bench/bench/bench_startup
add_executable(bench_bare_window "${CMAKE_CURRENT_LIST_DIR}/startup/bare_window.cpp")
set_target_properties(bench_bare_window PROPERTIES NALVO_TEST_CODE ON)
target_link_libraries(bench_bare_window PRIVATE nalvo_options Qt6::Widgets)
add_executable(bench_startup "${CMAKE_CURRENT_LIST_DIR}/startup_bench.cpp")
set_target_properties(bench_startup PROPERTIES NALVO_TEST_CODE ON)
target_link_libraries(bench_startup PRIVATE nalvo_options Qt6::Core)
add_dependencies(bench_startup bench_bare_window nalvo_chat app)
if(NALVO_TEST_HOOKS)
  set(bench_hooks true)
else()
  set(bench_hooks false)
endif()
target_compile_definitions(bench_startup PRIVATE NALVO_BARE_WINDOW_EXE="$<TARGET_FILE:bench_bare_window>"
  NALVO_CHAT_EXE="$<TARGET_FILE:nalvo_chat>" NALVO_BENCH_TEST_HOOKS=${bench_hooks})
add_dependencies(bench_all bench_startup)
