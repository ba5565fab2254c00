# The bridge's response side: any service answer body under every shape kind, through the
# response hook (which owns turning shaping failures into rejections).
nalvo_fuzz(bridge "${CMAKE_CURRENT_LIST_DIR}/bridge_fuzz.cpp" DEPS nalvo_network)
nalvo_fuzz_without_function_check(nalvo_network nalvo_http nalvo_async nalvo_storage nalvo_prefs nalvo_protect
                                  nalvo_models nalvo_utils nalvo_config fuzz_bridge)
