# Helpers of the Windows lane's runner, stand-in engine and stub plug-ins. Everything they
# build lands in one folder, as on a user's machine: the loader finds the DLLs beside the
# executable.
set(NALVO_RUNNER_BIN "${CMAKE_BINARY_DIR}/bin")
# The plug-ins in the order the runner registers them.
set(NALVO_PLUGIN_ROLES connectivity toast clipboard screen_info url_launcher window_manager taskbar)
set(NALVO_PLUGIN_TARGETS "")
foreach(role IN LISTS NALVO_PLUGIN_ROLES)
  list(APPEND NALVO_PLUGIN_TARGETS nalvo_${role}_plugin)
endforeach()

# nalvo_win32_module(<target>): an executable or DLL of the runner's folder, with the C and
# C++ runtimes linked in (Wine has none of MinGW's DLLs).
function(nalvo_win32_module target)
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    RUNTIME_OUTPUT_DIRECTORY "${NALVO_RUNNER_BIN}")
  target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
endfunction()
