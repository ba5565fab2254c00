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

# The publisher of update installers, beside the service it updates from: the SHA-256 of the
# signing certificate's SubjectPublicKeyInfo, 64 hexadecimal digits, several separated by
# commas (a new key can be added before the old one retires). Empty: no installer is ever
# started (the browser download stays). Computed from a certificate with
#   openssl x509 -in signer.crt -pubkey -noout | openssl pkey -pubin -outform DER | openssl dgst -sha256
function(nalvo_check_publisher_keys value)
  string(REPLACE "," ";" keys "${value}")
  foreach(key IN LISTS keys)
    string(STRIP "${key}" key)
    if(NOT key MATCHES "^[0-9A-Fa-f]+$")
      message(FATAL_ERROR "NALVO_INSTALLER_PUBLISHER_KEYS holds \"${key}\", not 64 hexadecimal digits")
    endif()
    string(LENGTH "${key}" n)
    if(NOT n EQUAL 64)
      message(FATAL_ERROR "NALVO_INSTALLER_PUBLISHER_KEYS holds \"${key}\", not 64 hexadecimal digits")
    endif()
  endforeach()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  nalvo_check_service_origin("${NALVO_SERVICE_ORIGIN}")
  nalvo_check_publisher_keys("${NALVO_INSTALLER_PUBLISHER_KEYS}")
  return()
endif()

set(NALVO_SERVICE_ORIGIN "" CACHE STRING "The service's https:// origin (empty: the built-in one)")
nalvo_check_service_origin("${NALVO_SERVICE_ORIGIN}")
set(NALVO_INSTALLER_PUBLISHER_KEYS "" CACHE STRING
    "SHA-256 of the update installers' signing key (SubjectPublicKeyInfo), comma-separated (empty: none)")
nalvo_check_publisher_keys("${NALVO_INSTALLER_PUBLISHER_KEYS}")
