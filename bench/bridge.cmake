# Shaping a 100-message history page into client message maps and Message objects, against
# parsing the same JSON alone.
nalvo_bench(bridge "${CMAKE_CURRENT_LIST_DIR}/bridge_bench.cpp" DEPS nalvo_network)
