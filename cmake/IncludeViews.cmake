# Include views: the build's half of the layer rules in cmake/layers.txt.
#
# Every include of the tree names its header from the top of the source
# tree ("archiver/base/run_state.h").  Instead of the source tree itself,
# each source is compiled with one include directory of the project, the
# view of its folder: a folder of the build tree that holds symbolic links
# to the folders and headers that folder may include, and nothing else.  An
# include the layers do not allow is therefore not found.  A view links
# whole folders, so a new file in a folder needs no change here; a view of
# single headers (what zvfs shares with the archiver) stays that narrow.
#
# A quoted include is looked for first in the including file's own folder;
# the tree's includes never climb out of it with "..", which
# tests/layout_test.py refuses.
#
# Sources are given their views by kestrove_apply_include_views, which the
# top-level CMakeLists.txt calls once every target is defined, so a new
# target needs nothing either.  A source outside every folder of the table
# stops the configuration.

set(KESTROVE_LAYER_TABLE ${CMAKE_SOURCE_DIR}/cmake/layers.txt)
set(KESTROVE_VIEW_ROOT ${CMAKE_BINARY_DIR}/include-views)
set(KESTROVE_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
# Planted files of the layout.views test (tests/CMakeLists.txt); like the
# generated tree, it mirrors the source tree.
set(KESTROVE_PROBE_DIR ${CMAKE_BINARY_DIR}/layout-probes)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KESTROVE_LAYER_TABLE})

# Reads the table: KESTROVE_LAYERS lists its folders; for each folder F,
# KESTROVE_LAYER_SEES_<id of F> what it may include besides itself and
# KESTROVE_LAYER_VIEW_<id of F> its view.
set(KESTROVE_LAYERS "")
file(STRINGS ${KESTROVE_LAYER_TABLE} _layer_lines)
file(REMOVE_RECURSE ${KESTROVE_VIEW_ROOT})
foreach(_line IN LISTS _layer_lines)
  string(REGEX REPLACE "#.*" "" _line "${_line}")
  string(STRIP "${_line}" _line)
  if(_line STREQUAL "")
    continue()
  endif()
  if(NOT _line MATCHES "^([^: \t]+):(.*)$")
    message(FATAL_ERROR "cmake/layers.txt: cannot read \"${_line}\"")
  endif()
  set(_folder ${CMAKE_MATCH_1})
  separate_arguments(_sees UNIX_COMMAND "${CMAKE_MATCH_2}")
  string(MAKE_C_IDENTIFIER "${_folder}" _id)
  set(_view ${KESTROVE_VIEW_ROOT}/${_id})
  # A link to a folder inside a linked folder would be made in the source
  # tree itself, so no entry of a line may lie inside another.
  set(_entries ${_folder} ${_sees})
  foreach(_a IN LISTS _entries)
    if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${_a})
      message(FATAL_ERROR "cmake/layers.txt: ${_folder}: ${_a} does not exist")
    endif()
    foreach(_b IN LISTS _entries)
      string(FIND "${_b}/" "${_a}/" _at)
      if(NOT _a STREQUAL _b AND _at EQUAL 0)
        message(FATAL_ERROR "cmake/layers.txt: ${_folder}: ${_b} lies inside ${_a}")
      endif()
    endforeach()
    get_filename_component(_parent ${_view}/${_a} DIRECTORY)
    file(MAKE_DIRECTORY ${_parent})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${_a} ${_view}/${_a} SYMBOLIC)
  endforeach()
  list(APPEND KESTROVE_LAYERS ${_folder})
  set(KESTROVE_LAYER_SEES_${_id} ${_sees})
  set(KESTROVE_LAYER_VIEW_${_id} ${_view})
endforeach()

# kestrove_layer_of PATH OUT --
#	Sets OUT to the folder of the table that holds PATH (a path inside
#	the source tree, the generated tree or the probe tree, which mirror
#	each other), the longest one if several do; to "" when none does.
function(kestrove_layer_of path out)
  set(_relative "")
  foreach(_root ${KESTROVE_GENERATED_DIR} ${KESTROVE_PROBE_DIR} ${CMAKE_SOURCE_DIR})
    string(FIND "${path}" "${_root}/" _at)
    if(_at EQUAL 0)
      file(RELATIVE_PATH _relative ${_root} ${path})
      break()
    endif()
  endforeach()
  set(_best "")
  string(LENGTH "" _best_length)
  foreach(_folder IN LISTS KESTROVE_LAYERS)
    string(FIND "${_relative}" "${_folder}/" _at)
    string(LENGTH "${_folder}" _length)
    if(_relative AND _at EQUAL 0 AND _length GREATER _best_length)
      set(_best ${_folder})
      set(_best_length ${_length})
    endif()
  endforeach()
  set(${out} "${_best}" PARENT_SCOPE)
endfunction()

# kestrove_layer_may_include FOLDER HEADER OUT --
#	Sets OUT to TRUE when files of FOLDER (a folder of the table) may
#	include HEADER (a path from the top of the source tree), else FALSE.
function(kestrove_layer_may_include folder header out)
  string(MAKE_C_IDENTIFIER "${folder}" _id)
  set(_allowed FALSE)
  foreach(_entry ${folder} ${KESTROVE_LAYER_SEES_${_id}})
    string(FIND "${header}/" "${_entry}/" _at)
    if(_at EQUAL 0)
      set(_allowed TRUE)
    endif()
  endforeach()
  set(${out} ${_allowed} PARENT_SCOPE)
endfunction()

# kestrove_apply_include_views DIRECTORY --
#	Gives every compiled source of every target defined in DIRECTORY and
#	the directories below it the view of its folder as its include
#	directory (a property of the source in the scope of its target, so a
#	source compiled into several targets gets the same view in each).
#	Stops the configuration when a target adds the source tree or the
#	build tree to its include directories, which would bypass the views,
#	or when a source lies in no folder of the table.
function(kestrove_apply_include_views directory)
  get_property(_targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(_target IN LISTS _targets)
    get_target_property(_type ${_target} TYPE)
    if(_type STREQUAL "UTILITY" OR _type STREQUAL "INTERFACE_LIBRARY")
      continue()
    endif()
    foreach(_property INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES)
      get_target_property(_dirs ${_target} ${_property})
      foreach(_dir IN LISTS _dirs)
        foreach(_root ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
          string(FIND "${_dir}/" "${_root}/" _at)
          string(FIND "${_dir}/" "${KESTROVE_VIEW_ROOT}/" _at_view)
          if(_at EQUAL 0 AND NOT _at_view EQUAL 0)
            message(FATAL_ERROR "target ${_target} includes from ${_dir}: the layers "
                                "allow only the include views (cmake/IncludeViews.cmake)")
          endif()
        endforeach()
      endforeach()
    endforeach()
    get_target_property(_sources ${_target} SOURCES)
    get_target_property(_source_dir ${_target} SOURCE_DIR)
    get_target_property(_binary_dir ${_target} BINARY_DIR)
    foreach(_source IN LISTS _sources)
      if(_source MATCHES "^\\$<" OR NOT _source MATCHES "\\.(c|cc|cpp|cxx)$")
        continue()
      endif()
      # A relative name is the source folder's file, or else one that the
      # build generates in the build folder.
      get_filename_component(_path ${_source} ABSOLUTE BASE_DIR ${_source_dir})
      if(NOT EXISTS ${_path})
        get_filename_component(_path ${_source} ABSOLUTE BASE_DIR ${_binary_dir})
      endif()
      kestrove_layer_of(${_path} _layer)
      if(NOT _layer)
        message(FATAL_ERROR "${_path} (target ${_target}) lies in no folder of "
                            "cmake/layers.txt")
      endif()
      string(MAKE_C_IDENTIFIER "${_layer}" _id)
      set_source_files_properties(${_path} TARGET_DIRECTORY ${_target}
        PROPERTIES INCLUDE_DIRECTORIES ${KESTROVE_LAYER_VIEW_${_id}})
    endforeach()
  endforeach()
  get_property(_subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(_subdirectory IN LISTS _subdirectories)
    kestrove_apply_include_views(${_subdirectory})
  endforeach()
endfunction()
