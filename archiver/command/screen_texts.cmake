# The texts of the information screens that come from the project itself:
# the licence screen shows the LICENSE file line by line, and the version
# screen the project's version.  They are made into code when the build is
# configured; a change of LICENSE configures the build again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/LICENSE)
file(READ ${CMAKE_SOURCE_DIR}/LICENSE _license)
string(REPLACE "\r" "" _license "${_license}")
string(REGEX REPLACE "\n+$" "" _license "${_license}")
string(REPLACE "\\" "\\\\" _license "${_license}")
string(REPLACE "\"" "\\\"" _license "${_license}")
string(REPLACE "\n" "\",\n    \"" KESTROVE_LICENSE_LINES "${_license}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/screen_texts.cpp.in
               ${KESTROVE_GENERATED_DIR}/archiver/command/screen_texts.cpp @ONLY)
