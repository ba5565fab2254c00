# The bridge's response side: any service answer body under every shape kind, through the
# response hook (which owns turning shaping failures into rejections).
nalvo_fuzz(bridge "${CMAKE_CURRENT_LIST_DIR}/bridge_fuzz.cpp" DEPS nalvo_network)

# clang 14 cannot combine fuzzer coverage, UBSan's function check and coroutines ("Cannot
# represent a difference across sections"); that one check is left out where this target's
# coroutines live.
foreach(t nalvo_network nalvo_http nalvo_async nalvo_storage nalvo_prefs nalvo_protect nalvo_models nalvo_utils
          nalvo_config fuzz_bridge)
  if(TARGET ${t})
    get_target_property(kind ${t} TYPE)
    if(NOT kind STREQUAL "INTERFACE_LIBRARY")
      target_compile_options(${t} PRIVATE -fno-sanitize=function)
    endif()
  endif()
endforeach()
