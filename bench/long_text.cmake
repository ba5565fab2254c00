# Long texts from a peer in the open chat: open, arrival, scrolling, resizing and memory of one
# bubble of 50,000 to 1,000,000 characters of four kinds.
nalvo_bench(long_text "${CMAKE_CURRENT_LIST_DIR}/long_text_bench.cpp" DEPS ${NALVO_APP_AREAS} nalvo_reactive nalvo_images)
