# The conversation list scrolled by wheel events, 1,000 and 10,000 rows, against a bare list.
nalvo_bench(conversation_list "${CMAKE_CURRENT_SOURCE_DIR}/conversation_list_bench.cpp" DEPS ${NALVO_APP_AREAS} nalvo_reactive nalvo_images)
