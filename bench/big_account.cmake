# A big account through the real client: 10,000 conversations to a drawn list and a page of
# 100 texts of 900 KB to the chat controller, with the longest UI-thread stall of each.
nalvo_bench(big_account "${CMAKE_CURRENT_LIST_DIR}/big_account_bench.cpp" DEPS ${NALVO_APP_AREAS} nalvo_reactive nalvo_images)
