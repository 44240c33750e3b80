# Generates the code of BuildArchivePassword from the cache variable
# KESTROVE_ARCHIVE_PASSWORD: one store per character, so that the program
# holds the password in no string.
string(LENGTH "${KESTROVE_ARCHIVE_PASSWORD}" _len)
if(NOT _len EQUAL 12)
  message(FATAL_ERROR "KESTROVE_ARCHIVE_PASSWORD must be 12 characters long")
endif()
set(_stores "")
foreach(_i RANGE 11)
  string(SUBSTRING "${KESTROVE_ARCHIVE_PASSWORD}" ${_i} 1 _ch)
  string(HEX "${_ch}" _hex)
  math(EXPR _code "0x${_hex}")
  if(_code LESS 33 OR _code GREATER 126)
    message(FATAL_ERROR "KESTROVE_ARCHIVE_PASSWORD: character ${_i} is not printable ASCII without blank")
  endif()
  string(APPEND _stores "    out[${_i}] = static_cast<char>(${_code});\n")
endforeach()
configure_file(${CMAKE_SOURCE_DIR}/zvfs/password.cpp.in
               ${KESTROVE_GENERATED_DIR}/zvfs/password.cpp @ONLY)
