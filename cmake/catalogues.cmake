# tarno_compile_catalogues(<out-var> <folder> <file.po>...)
# Compiles each <code>.po to <folder>/<code>.mo with msgfmt (little-endian,
# format strings checked) and sets <out-var> to the MO files. A file whose
# name is not one of the interface languages stops the configuration.
set(TARNO_LANGUAGE_CODES de es fr it nl nb pt-BR ru sv uk zh-Hans ja ko)

function(tarno_compile_catalogues out folder)
  find_program(MSGFMT msgfmt REQUIRED)
  set(_mo_files "")
  foreach(_po ${ARGN})
    get_filename_component(_code ${_po} NAME_WE)
    if(NOT _code IN_LIST TARNO_LANGUAGE_CODES)
      message(FATAL_ERROR "${_po}: \"${_code}\" is not an interface language (${TARNO_LANGUAGE_CODES})")
    endif()
    set(_mo ${folder}/${_code}.mo)
    add_custom_command(OUTPUT ${_mo}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
      COMMAND ${MSGFMT} --check-format --endianness=little -o ${_mo} ${_po}
      DEPENDS ${_po}
      COMMENT "Compiling message catalogue ${_code}"
      VERBATIM)
    list(APPEND _mo_files ${_mo})
  endforeach()
  set(${out} ${_mo_files} PARENT_SCOPE)
endfunction()
