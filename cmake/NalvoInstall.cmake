# `cmake --install <build> --prefix <P>` gives a client that runs from P and that the desktop
# finds:
#   P/lib/nalvo-chat/   nalvo_chat, libnalvo_engine.so and data/ (app.so, the badge icons,
#                       the application's icons): the engine finds data/ beside the executable
#   P/bin/nalvo_chat    a link to that executable
#   P/share/applications/<id>.desktop and P/share/icons/hicolor/<n>x<n>/apps/<id>.png
# The entry names the installed executable under P (a DESTDIR staging folder is left out).
set(nalvo_bundle lib/nalvo-chat)
install(TARGETS nalvo_chat RUNTIME DESTINATION ${nalvo_bundle})
install(TARGETS nalvo_engine LIBRARY DESTINATION ${nalvo_bundle})
install(TARGETS app LIBRARY DESTINATION ${nalvo_bundle}/data)
install(DIRECTORY "${CMAKE_BINARY_DIR}/data/assets" "${CMAKE_BINARY_DIR}/data/icons" DESTINATION ${nalvo_bundle}/data)
install(DIRECTORY "${CMAKE_BINARY_DIR}/data/icons/hicolor" DESTINATION share/icons)
# The name launchers show: the product name the application gives its notifier too
# (NALVO_PRODUCT_NAME, app/core/config).
set(NALVO_APP_NAME "澜珀聊天")
install(CODE "
  set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(entry \"\${root}/share/applications/${NALVO_APP_USER_MODEL_ID}.desktop\")
  message(STATUS \"Installing: \${entry}\")
  execute_process(COMMAND \"${CMAKE_COMMAND}\" -E env ASAN_OPTIONS=detect_leaks=0
      \"$<TARGET_FILE:nalvo_desktop_files>\" entry \"${NALVO_APP_USER_MODEL_ID}\" \"${NALVO_APP_NAME}\"
      \"\${CMAKE_INSTALL_PREFIX}/${nalvo_bundle}/nalvo_chat\" \"\${entry}\" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR \"the desktop entry could not be written\")
  endif()
  file(MAKE_DIRECTORY \"\${root}/bin\")
  file(CREATE_LINK \"../${nalvo_bundle}/nalvo_chat\" \"\${root}/bin/nalvo_chat\" SYMBOLIC)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${entry}\" \"\${root}/bin/nalvo_chat\")
")
