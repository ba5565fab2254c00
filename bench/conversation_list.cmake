nalvo_bench(conversation_list "${CMAKE_CURRENT_SOURCE_DIR}/conversation_list_bench.cpp" DEPS ${NALVO_APP_AREAS} nalvo_reactive nalvo_images)
