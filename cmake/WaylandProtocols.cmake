# Wayland protocol code: wayland-scanner turns a protocol's XML into a client header and the
# interface tables, compiled into a static library that links wayland-client.
#
#   mirrowen_wayland_protocols(<target> <protocol.xml>...)
#
# A protocol named foo-v1.xml gives "foo-v1-client-protocol.h" on the target's include path.
# The wlroots protocols are kept in protocols/ (Debian packages none of them); the rest come from
# wayland-protocols (WAYLAND_PROTOCOLS_DIR).
pkg_check_modules(WAYLAND_CLIENT REQUIRED IMPORTED_TARGET wayland-client)
pkg_get_variable(WAYLAND_PROTOCOLS_DIR wayland-protocols pkgdatadir)
if(NOT WAYLAND_PROTOCOLS_DIR)
  message(FATAL_ERROR "wayland-protocols not found (scripts/install-deps installs it)")
endif()
pkg_get_variable(WAYLAND_SCANNER_PATH wayland-scanner wayland_scanner)
find_program(WAYLAND_SCANNER NAMES wayland-scanner HINTS ${WAYLAND_SCANNER_PATH} REQUIRED)

function(mirrowen_wayland_protocols target)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/wayland-protocols/${target})
  file(MAKE_DIRECTORY ${out})
  set(generated)
  foreach(xml ${ARGN})
    get_filename_component(name ${xml} NAME_WE)
    set(header ${out}/${name}-client-protocol.h)
    set(code ${out}/${name}-protocol.c)
    add_custom_command(OUTPUT ${header} COMMAND ${WAYLAND_SCANNER} client-header ${xml} ${header}
                       DEPENDS ${xml} VERBATIM COMMENT "wayland-scanner: ${name} client header")
    add_custom_command(OUTPUT ${code} COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${code}
                       DEPENDS ${xml} VERBATIM COMMENT "wayland-scanner: ${name} code")
    list(APPEND generated ${header} ${code})
  endforeach()
  add_library(${target} STATIC ${generated})
  # Generated code: included as system headers, held to the scanner's standard, not ours.
  target_include_directories(${target} SYSTEM PUBLIC ${out})
  target_link_libraries(${target} PUBLIC PkgConfig::WAYLAND_CLIENT)
endfunction()
