# The runner carries Tcl, Tk and zlib inside its executable: it links the
# static libraries that Debian ships (libtcl8.6.a, libtk8.6.a, libz.a), so a
# wrapped application needs only the system's X11 and font libraries, never
# an installed Tcl or Tk.
#
# After this file, ${TCL_LIBRARY} and ${TK_LIBRARY} name two imported
# targets, kestrove_tcl and kestrove_tk, that bring the static library and
# everything it needs from the system; ZLIB::ZLIB is the static zlib.  Every
# target of the build (tests and benchmarks included) links the same way.

set(ZLIB_USE_STATIC_LIBS ON)
# A build folder configured before zlib was linked statically keeps the
# shared library in its cache; look again for the archive.
foreach(var ZLIB_LIBRARY ZLIB_LIBRARY_RELEASE)
  if(${var} AND NOT ${var} MATCHES "\\.a$")
    unset(${var} CACHE)
  endif()
endforeach()
find_package(ZLIB REQUIRED)
find_package(X11 REQUIRED)
find_package(Fontconfig REQUIRED)
find_package(Freetype REQUIRED)
find_package(Threads REQUIRED)

get_filename_component(_tcl_libdir ${TCL_LIBRARY} DIRECTORY)
get_filename_component(_tk_libdir ${TK_LIBRARY} DIRECTORY)
find_library(KESTROVE_TCL_STATIC NAMES libtcl8.6.a libtcl.a
             HINTS ${_tcl_libdir} NO_DEFAULT_PATH)
find_library(KESTROVE_TK_STATIC NAMES libtk8.6.a libtk.a
             HINTS ${_tk_libdir} NO_DEFAULT_PATH)
if(NOT KESTROVE_TCL_STATIC OR NOT KESTROVE_TK_STATIC)
  message(FATAL_ERROR "the static Tcl and Tk libraries (libtcl8.6.a, "
          "libtk8.6.a) are not in ${_tcl_libdir}; install tcl-dev and tk-dev")
endif()
if(NOT X11_Xss_FOUND OR NOT X11_Xext_FOUND OR NOT X11_Xft_FOUND)
  message(FATAL_ERROR "Tk needs the X11 libraries Xss, Xext and Xft")
endif()

# Tcl: the library, zlib (its zlib command and channel transforms) and the
# system's dynamic loader, threads and mathematics.
add_library(kestrove_tcl STATIC IMPORTED)
set_target_properties(kestrove_tcl PROPERTIES IMPORTED_LOCATION ${KESTROVE_TCL_STATIC})
target_link_libraries(kestrove_tcl INTERFACE
  ZLIB::ZLIB ${CMAKE_DL_LIBS} Threads::Threads m)

# Tk: the library on top of Tcl, and its needs on X11 and fonts, which stay
# the system's shared libraries.
add_library(kestrove_tk STATIC IMPORTED)
set_target_properties(kestrove_tk PROPERTIES IMPORTED_LOCATION ${KESTROVE_TK_STATIC})
target_link_libraries(kestrove_tk INTERFACE
  kestrove_tcl
  ${X11_X11_LIB} ${X11_Xss_LIB} ${X11_Xext_LIB} ${X11_Xft_LIB}
  Fontconfig::Fontconfig Freetype::Freetype)

set(TCL_LIBRARY kestrove_tcl)
set(TK_LIBRARY kestrove_tk)
