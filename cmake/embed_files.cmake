# Files embedded in the program as C++ byte arrays, with a table of
# {name, bytes, size} entries named after the files (without extension), in
# the order given.
#
# Included, it defines tarno_embed_files(); the build then runs this same file
# as a script (cmake -P) to write the source:
# -DOUTPUT=<file.cpp> -DFILES=<a|b|...> -DHEADER=<include> -DFROM=<origin>
# -DALIGN=<bytes> -DENTRY_TYPE=<struct> -DTABLE=<name> -DCOUNT_TYPE=<type>
# -DCOUNT=<name>

if(CMAKE_SCRIPT_MODE_FILE)
  string(REPLACE "|" ";" FILES "${FILES}")
  set(_body "// Generated at build time from ${FROM}; do not edit.\n#include \"${HEADER}\"\n\n")
  set(_table "")
  set(_count 0)
  foreach(_file ${FILES})
    get_filename_component(_name ${_file} NAME_WE)
    # names such as "pt-BR" are kept in the table; the array needs an identifier
    string(MAKE_C_IDENTIFIER "${_name}" _ident)
    file(READ ${_file} _hex HEX)
    string(LENGTH "${_hex}" _hex_length)
    math(EXPR _size "${_hex_length} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
    string(REGEX REPLACE "((0x..,){32})" "\\1\n" _bytes "${_bytes}")
    string(APPEND _body "alignas(${ALIGN}) static const unsigned char _${_ident}[] = {\n${_bytes}};\n")
    string(APPEND _table "    {\"${_name}\", _${_ident}, ${_size}},\n")
    math(EXPR _count "${_count} + 1")
  endforeach()
  if(_count EQUAL 0)
    # C++ has no empty arrays: one zeroed entry that the count leaves out
    set(_table "    {},\n")
  endif()
  string(APPEND _body "\nconst ${ENTRY_TYPE} ${TABLE}[] = {\n${_table}};\nconst ${COUNT_TYPE} ${COUNT} = ${_count};\n")
  file(WRITE ${OUTPUT}.tmp "${_body}")
  file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
  return()
endif()

# tarno_embed_files(<output.cpp> FILES <file>... HEADER <include> FROM <origin>
#   ALIGN <bytes> ENTRY_TYPE <struct> TABLE <name> COUNT_TYPE <type>
#   COUNT <name> COMMENT <text>)
# The header declares ENTRY_TYPE (a name, the bytes and their size), TABLE
# and COUNT.
function(tarno_embed_files output)
  cmake_parse_arguments(PARSE_ARGV 1 E "" "HEADER;FROM;ALIGN;ENTRY_TYPE;TABLE;COUNT_TYPE;COUNT;COMMENT" "FILES")
  # a list would be split into separate shell commands; pass it joined by "|"
  string(REPLACE ";" "|" _joined "${E_FILES}")
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${output} "-DFILES=${_joined}" -DHEADER=${E_HEADER} "-DFROM=${E_FROM}"
            -DALIGN=${E_ALIGN} -DENTRY_TYPE=${E_ENTRY_TYPE} -DTABLE=${E_TABLE} -DCOUNT_TYPE=${E_COUNT_TYPE}
            -DCOUNT=${E_COUNT} -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    DEPENDS ${E_FILES} ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    COMMENT "${E_COMMENT}"
    VERBATIM)
endfunction()
