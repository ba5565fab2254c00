# The service origin build setting. Empty: the built-in origin of app/core/config/app_config.h.
# Whatever is given must be an https:// origin: the client sends the bearer token to it, and a
# plain-http origin would put every token and message on the wire in the clear.
#
# Usable in script mode as well (the configure check's own test):
#   cmake -DNALVO_SERVICE_ORIGIN=<value> -P cmake/NalvoServiceOrigin.cmake
function(nalvo_check_service_origin value)
  if(value STREQUAL "")
    return()
  endif()
  if(NOT value MATCHES "^https://[^/?#]+$")
    message(FATAL_ERROR "NALVO_SERVICE_ORIGIN must be an https:// origin with nothing after the host "
                        "(and port), not \"${value}\"")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  nalvo_check_service_origin("${NALVO_SERVICE_ORIGIN}")
  return()
endif()

set(NALVO_SERVICE_ORIGIN "" CACHE STRING "The service's https:// origin (empty: the built-in one)")
nalvo_check_service_origin("${NALVO_SERVICE_ORIGIN}")
