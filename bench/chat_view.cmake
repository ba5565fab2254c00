# The open chat: 3,000 mixed messages scrolled one wheel notch per step, and the memory of 50
# chats of 600 messages with one of them open.
nalvo_bench(chat_view "${CMAKE_CURRENT_LIST_DIR}/chat_view_bench.cpp" DEPS ${NALVO_APP_AREAS} nalvo_reactive nalvo_images)
