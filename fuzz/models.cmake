# The service JSON readers and models, the version payload and image sniffing: every input
# arrives from outside. The first input byte picks the reader.
nalvo_fuzz(models "${CMAKE_CURRENT_LIST_DIR}/models_fuzz.cpp" DEPS nalvo_models nalvo_utils)

# Clang 14 cannot emit the function sanitizer's prologue data for coroutines combined with
# fuzzer coverage ("Cannot represent a difference across sections"); that one check is left
# out for the areas this target links.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 15)
  foreach(area nalvo_utils nalvo_models)
    target_compile_options(${area} PRIVATE -fno-sanitize=function)
  endforeach()
endif()
