# Build data of the module, generated from its sources:
#   generated/api/build_settings.h       version text, signature words
#   generated/api/resolved_functions.inc the resolved-functions entries (hexadecimal text)
# Nothing in them depends on where the sources or the build tree are: files are named by
# their paths below the source root.
# Included from api/CMakeLists.txt it wires the generation into the build (once at configure
# time, so the headers always exist, and again whenever a module source changes); run with
# `cmake -P` it does the generation.

set(TAVLO_MODULE_DIRS runtime kernels correlation analysis api)

if(NOT CMAKE_SCRIPT_MODE_FILE)
  set(TAVLO_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
  set(_gen_args
      -DSOURCE_ROOT=${PROJECT_SOURCE_DIR} -DOUT_DIR=${TAVLO_GENERATED_DIR}/api
      -DPROJECT_VERSION=${PROJECT_VERSION} -DCOMPILER_VERSION=${CMAKE_CXX_COMPILER_VERSION})
  set(_sources)
  foreach(dir IN LISTS TAVLO_MODULE_DIRS)
    file(GLOB_RECURSE _found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cpp
         ${PROJECT_SOURCE_DIR}/${dir}/*.h ${PROJECT_SOURCE_DIR}/${dir}/*.def
         ${PROJECT_SOURCE_DIR}/${dir}/*.inc)
    list(APPEND _sources ${_found})
  endforeach()
  execute_process(COMMAND ${CMAKE_COMMAND} ${_gen_args} -P ${CMAKE_CURRENT_LIST_FILE}
                  RESULT_VARIABLE _gen_result)
  if(NOT _gen_result EQUAL 0)
    message(FATAL_ERROR "generating the module's build data failed")
  endif()
  set(_outputs ${TAVLO_GENERATED_DIR}/api/build_settings.h
               ${TAVLO_GENERATED_DIR}/api/resolved_functions.inc)
  add_custom_command(
    OUTPUT ${_outputs}
    COMMAND ${CMAKE_COMMAND} ${_gen_args} -P ${CMAKE_CURRENT_LIST_FILE}
    DEPENDS ${_sources} ${CMAKE_CURRENT_LIST_FILE}
    COMMENT "Generating the module's build data"
    VERBATIM)
  add_custom_target(tavlo_build_settings DEPENDS ${_outputs})
  target_include_directories(tavlo_api PUBLIC ${TAVLO_GENERATED_DIR})
  add_dependencies(tavlo_api tavlo_build_settings)
  return()
endif()

# ---- script mode ----
cmake_minimum_required(VERSION 3.25)
set(_text_bytes 43430) # 339 entries of 256 digits and one of 76: two digits per byte
set(_full_entries 339)
set(_entry_digits 256)
set(_last_digits 76)

set(_files)
foreach(dir IN LISTS TAVLO_MODULE_DIRS)
  file(GLOB_RECURSE _found RELATIVE ${SOURCE_ROOT} ${SOURCE_ROOT}/${dir}/*.cpp
       ${SOURCE_ROOT}/${dir}/*.h ${SOURCE_ROOT}/${dir}/*.def ${SOURCE_ROOT}/${dir}/*.inc)
  list(APPEND _files ${_found})
endforeach()
list(SORT _files)

# Signature: the first 128 bits of a hash over every module source, so that two builds of the
# same sources carry the same words and any change of the sources changes them.
set(_digest_input "")
foreach(f IN LISTS _files)
  file(SHA256 ${SOURCE_ROOT}/${f} _h)
  string(APPEND _digest_input "${f} ${_h}\n")
endforeach()
string(SHA256 _sig "${_digest_input}")
set(_words "")
foreach(i 0 8 16 24)
  string(SUBSTRING ${_sig} ${i} 8 _w)
  list(APPEND _words "0x${_w}u")
endforeach()
list(JOIN _words ", " _words)

# Function definitions: a line at column 0 that names a function followed by its parameter
# list, ending in a body rather than a semicolon (possibly some lines further down).
set(_listing "")
set(_count 0)
set(_seen "")
foreach(f IN LISTS _files)
  if(NOT f MATCHES "\\.(cpp|h)$")
    continue()
  endif()
  file(READ ${SOURCE_ROOT}/${f} _content)
  # Characters that CMake lists treat specially are replaced before splitting into lines.
  string(REPLACE "\\" "@BS@" _content "${_content}")
  string(REPLACE ";" "@SEMI@" _content "${_content}")
  string(REPLACE "[" "@LB@" _content "${_content}")
  string(REPLACE "]" "@RB@" _content "${_content}")
  string(REPLACE "\n" ";" _lines "${_content}")
  set(_pending "")
  foreach(line IN LISTS _lines)
    set(_name "")
    set(_rest "")
    if(_pending)
      set(_name ${_pending})
      set(_rest "${line}")
    else()
      string(REGEX REPLACE "^extern \"C\" " "" _sig_line "${line}")
      if(_sig_line MATCHES "^(typedef|using|struct|class|enum|union|namespace|return|#)")
        continue()
      endif()
      if(_sig_line MATCHES "^[A-Za-z_][A-Za-z0-9_:<>, *&]*[ *&]([A-Za-z_][A-Za-z0-9_]*)\\((.*)$")
        set(_name ${CMAKE_MATCH_1})
        set(_rest "${CMAKE_MATCH_2}")
      else()
        continue()
      endif()
    endif()
    string(FIND "${_rest}" "{" _brace)
    string(FIND "${_rest}" "@SEMI@" _semi)
    set(_pending "")
    if(_brace GREATER_EQUAL 0 AND (_semi LESS 0 OR _brace LESS _semi))
      if(NOT "${_name}@${f}" IN_LIST _seen)
        list(APPEND _seen "${_name}@${f}")
        string(APPEND _listing "${_name}\t${f}\n")
        math(EXPR _count "${_count} + 1")
      endif()
    elseif(_semi LESS 0)
      set(_pending ${_name})
    endif()
  endforeach()
endforeach()
set(_text "module functions: ${_count}\n${_listing}")

file(MAKE_DIRECTORY ${OUT_DIR})
file(WRITE ${OUT_DIR}/resolved_functions.txt.tmp "${_text}")
file(READ ${OUT_DIR}/resolved_functions.txt.tmp _hex HEX)
file(REMOVE ${OUT_DIR}/resolved_functions.txt.tmp)
string(TOUPPER "${_hex}" _hex)
string(LENGTH "${_hex}" _len)
math(EXPR _capacity "${_text_bytes} * 2")
if(_len GREATER _capacity)
  message(FATAL_ERROR "the list of module functions (${_len} digits) exceeds ${_capacity} digits")
endif()
# NUL bytes fill the fixed size; the text ends at the first of them.
math(EXPR _pad "(${_capacity} - ${_len}) / 2")
if(_pad GREATER 0)
  string(REPEAT "00" ${_pad} _fill)
  string(APPEND _hex "${_fill}")
endif()

set(_inc "// Generated from the module sources by api/resolved_functions.cmake.\n")
math(EXPR _last "${_full_entries} - 1")
foreach(i RANGE 0 ${_last})
  math(EXPR _at "${i} * ${_entry_digits}")
  string(SUBSTRING "${_hex}" ${_at} ${_entry_digits} _e)
  string(APPEND _inc "\"${_e}\",\n")
endforeach()
math(EXPR _at "${_full_entries} * ${_entry_digits}")
string(SUBSTRING "${_hex}" ${_at} ${_last_digits} _e)
string(APPEND _inc "\"${_e}\",\n\"\",\n")

set(_settings "// Generated by api/resolved_functions.cmake.
#pragma once

#define TAVLO_VERSION_TEXT \"Tavlo ${PROJECT_VERSION} (clang ${COMPILER_VERSION})\"
#define TAVLO_SIGNATURE_WORDS ${_words}
")

# Written only when different, so an unchanged result rebuilds nothing.
foreach(pair "resolved_functions.inc;_inc" "build_settings.h;_settings")
  list(GET pair 0 _file)
  list(GET pair 1 _var)
  file(WRITE ${OUT_DIR}/${_file}.tmp "${${_var}}")
  file(COPY_FILE ${OUT_DIR}/${_file}.tmp ${OUT_DIR}/${_file} ONLY_IF_DIFFERENT)
  file(REMOVE ${OUT_DIR}/${_file}.tmp)
endforeach()
