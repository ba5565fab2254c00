# The realtime link's receive path (framing, envelopes, every handled kind) and the reader.
nalvo_fuzz(socket "${CMAKE_CURRENT_LIST_DIR}/socket_fuzz.cpp" DEPS nalvo_socket)

# clang 14 fails on coroutines built with the fuzzer's coverage and UBSan's function check
# together ("Cannot represent a difference across sections"); drop that one check for the
# libraries this target compiles.
foreach(t nalvo_socket nalvo_async nalvo_models nalvo_utils nalvo_config fuzz_socket)
  if(TARGET ${t})
    get_target_property(kind ${t} TYPE)
    if(NOT kind STREQUAL "INTERFACE_LIBRARY")
      target_compile_options(${t} PRIVATE -fno-sanitize=function)
    endif()
  endif()
endforeach()
