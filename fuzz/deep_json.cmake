# Outside JSON at every parse site, with inputs far past the default 4 KiB cap
# (fuzz/deep_json.flags) so that nesting deep enough to overflow a recursion is reached.
nalvo_fuzz(deep_json "${CMAKE_CURRENT_LIST_DIR}/deep_json_fuzz.cpp" DEPS nalvo_network nalvo_socket nalvo_prefs)

# clang 14: no UBSan function check together with fuzzer coverage and coroutines.
foreach(t nalvo_network nalvo_socket nalvo_prefs fuzz_deep_json)
  if(TARGET ${t})
    get_target_property(kind ${t} TYPE)
    if(NOT kind STREQUAL "INTERFACE_LIBRARY")
      target_compile_options(${t} PRIVATE -fno-sanitize=function)
    endif()
  endif()
endforeach()
