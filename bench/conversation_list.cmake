# The conversation list scrolled by wheel events, 1,000 and 10,000 rows, the first scroll after
# it appears and the warm one, against a bare QListView interleaved step by step.
nalvo_bench(conversation_list "${CMAKE_CURRENT_SOURCE_DIR}/conversation_list_bench.cpp" DEPS ${NALVO_APP_AREAS} nalvo_reactive nalvo_images)
