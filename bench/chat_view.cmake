# The open chat: 3,000 and 30,000 mixed messages scrolled to the oldest one wheel notch per step
# against a bare QListView interleaved, and the memory of 50 chats of 600 messages.
nalvo_bench(chat_view "${CMAKE_CURRENT_LIST_DIR}/chat_view_bench.cpp" DEPS ${NALVO_APP_AREAS} nalvo_reactive nalvo_images)
