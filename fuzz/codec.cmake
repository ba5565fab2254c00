# The channel codec's decoders: every byte a plug-in or the application sends is decoded by
# the other side. The first byte picks the decoder (value, method call, response).
nalvo_fuzz(codec "${CMAKE_CURRENT_LIST_DIR}/codec_fuzz.cpp" DEPS nalvo_codec)
