# The chat state's hot paths: a 100-message page merged into a chat holding 3,000 messages,
# and one pushed message reaching 50 living chat controllers.
nalvo_bench(chat "${CMAKE_CURRENT_LIST_DIR}/chat_bench.cpp" DEPS nalvo_features)
