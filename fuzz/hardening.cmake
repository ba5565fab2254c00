# Decoders of outside input, one target each: the sealed-secret text and its base64, stored
# values opened by the Linux protector, the image loader's decode, the send-side image
# normalisation and the sign-in models. Inputs up to 1 MiB (<name>.flags).
nalvo_fuzz(sealed_text "${CMAKE_CURRENT_LIST_DIR}/sealed_text_fuzz.cpp" DEPS nalvo_win32_pure)
nalvo_fuzz(protector_open "${CMAKE_CURRENT_LIST_DIR}/protector_open_fuzz.cpp" DEPS nalvo_protect nalvo_win32_pure)
nalvo_fuzz(image_decode "${CMAKE_CURRENT_LIST_DIR}/image_decode_fuzz.cpp" DEPS nalvo_images)
nalvo_fuzz(image_normalize "${CMAKE_CURRENT_LIST_DIR}/image_normalize_fuzz.cpp" DEPS nalvo_utils)
nalvo_fuzz(signin_models "${CMAKE_CURRENT_LIST_DIR}/signin_models_fuzz.cpp" DEPS nalvo_models)
nalvo_fuzz_without_function_check(nalvo_images nalvo_protect nalvo_http nalvo_async fuzz_image_decode fuzz_image_normalize
                                  fuzz_signin_models fuzz_protector_open)
