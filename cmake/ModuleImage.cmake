# The module image: every module source compiled to LLVM bitcode, joined, internalized down to
# the entry points that the runtime looks up, trimmed of what nothing reaches and optimized
# across files. Output: ${PROJECT_BINARY_DIR}/Tavlo.bc (target tavlo_module_image).
#
# Reproducible: the bitcode carries no debug information, and joining drops the per-file
# source names, so the same sources give the same image bytes in any checkout or build tree.
#
# Run as a script (cmake -P) this file writes the header include of an image; see the end.

if(CMAKE_SCRIPT_MODE_FILE)
  # -DTAVLO_IMAGE=<image> -DTAVLO_INCLUDE=<output>: the include that llvmbc_section.S reads.
  # Test libraries may force the header text with -DTAVLO_DIGITS=<text> -DTAVLO_UNCHECKED=1, or
  # write the true length with leading zeros over all 16 bytes with -DTAVLO_ZERO_FILL=1.
  file(SIZE "${TAVLO_IMAGE}" length)
  # The image's SHA-256 as assembler bytes, for the checksum record beside the section.
  file(SHA256 "${TAVLO_IMAGE}" sha256)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," sha256_bytes "${sha256}")
  string(REGEX REPLACE ",$" "" sha256_bytes "${sha256_bytes}")
  if(DEFINED TAVLO_DIGITS)
    set(digits "${TAVLO_DIGITS}")
  elseif(TAVLO_ZERO_FILL)
    string(LENGTH "${length}" n)
    math(EXPR n "16 - ${n}")
    string(REPEAT "0" ${n} digits)
    string(APPEND digits "${length}")
  else()
    set(digits "${length}")
  endif()
  set(text "/* Generated from ${TAVLO_IMAGE}: the length header of the embedded image. */\n")
  string(APPEND text "#define TAVLO_IMAGE_FILE \"${TAVLO_IMAGE}\"\n")
  string(APPEND text "#define TAVLO_IMAGE_DIGITS \"${digits}\"\n")
  string(APPEND text "#define TAVLO_IMAGE_LENGTH ${length}\n")
  string(APPEND text "#define TAVLO_IMAGE_SHA256 ${sha256_bytes}\n")
  if(TAVLO_UNCHECKED)
    string(APPEND text "#define TAVLO_IMAGE_UNCHECKED 1\n")
  endif()
  file(WRITE "${TAVLO_INCLUDE}" "${text}")
  return()
endif()

find_program(TAVLO_CLANGXX_14 clang++-14 REQUIRED)
find_program(TAVLO_LLVM_LINK_14 llvm-link-14 REQUIRED)
find_program(TAVLO_OPT_14 opt-14 REQUIRED)

# Position-independent code: the runtime links the module at an arbitrary address, and
# everything outside it goes through stubs and the GOT.
set(TAVLO_IMAGE_FLAGS -std=c++20 -O2 -ffp-contract=off -fno-exceptions -fno-rtti -fPIC -DNDEBUG)
set(TAVLO_IMAGE_ENTRY_POINTS JIT_init_mem_fcn JIT_release_mem_fcn plgFunctionCreateRootTLS
    plgFunction plgFunctionAtExit zelrtPlgFcnProperties)
set(TAVLO_MODULE_IMAGE_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

# tavlo_bitcode_image(NAME <name> OUTPUT <file.bc> SOURCES <absolute paths>...
#                     [FLAGS_FROM <targets>...] [INCLUDE_TARGETS <targets>...]
#                     [PUBLIC <names>...] [OPTIMIZE])
# A source that belongs to one of the FLAGS_FROM targets is compiled with that target's include
# directories and definitions; any other with the interface include directories of
# INCLUDE_TARGETS. Every function but the PUBLIC ones (default: the entry points) is internal.
function(tavlo_bitcode_image)
  cmake_parse_arguments(PARSE_ARGV 0 A "OPTIMIZE" "NAME;OUTPUT"
                        "SOURCES;FLAGS_FROM;INCLUDE_TARGETS;PUBLIC")
  if(NOT A_PUBLIC)
    set(A_PUBLIC ${TAVLO_IMAGE_ENTRY_POINTS})
  endif()
  foreach(t IN LISTS A_FLAGS_FROM)
    get_target_property(tsources ${t} SOURCES)
    get_target_property(tdir ${t} SOURCE_DIR)
    foreach(s IN LISTS tsources)
      cmake_path(ABSOLUTE_PATH s BASE_DIRECTORY ${tdir} NORMALIZE OUTPUT_VARIABLE abs)
      string(MD5 k "${abs}")
      set(owner_${k} ${t})
    endforeach()
  endforeach()
  set(interface_includes)
  foreach(t IN LISTS A_INCLUDE_TARGETS)
    list(APPEND interface_includes "$<TARGET_PROPERTY:${t},INTERFACE_INCLUDE_DIRECTORIES>")
  endforeach()

  set(objdir ${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}.bitcode)
  set(bitcodes)
  foreach(src IN LISTS A_SOURCES)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${src}" NORMALIZE inside)
    if(inside)
      cmake_path(RELATIVE_PATH src BASE_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE rel)
    else()
      cmake_path(GET src FILENAME rel)
    endif()
    set(bc ${objdir}/${rel}.bc)
    string(MD5 k "${src}")
    if(DEFINED owner_${k})
      set(inc "$<TARGET_PROPERTY:${owner_${k}},INCLUDE_DIRECTORIES>")
      set(defs "$<TARGET_PROPERTY:${owner_${k}},COMPILE_DEFINITIONS>")
    else()
      set(inc "${interface_includes}")
      set(defs "")
    endif()
    cmake_path(GET bc PARENT_PATH bcdir)
    add_custom_command(
      OUTPUT ${bc}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${bcdir}
      COMMAND ${TAVLO_CLANGXX_14} ${TAVLO_IMAGE_FLAGS}
              "$<$<BOOL:${inc}>:-I$<JOIN:${inc},;-I>>"
              "$<$<BOOL:${defs}>:-D$<JOIN:${defs},;-D>>"
              -MD -MF ${bc}.d -emit-llvm -c ${src} -o ${bc}
      DEPENDS ${src}
      DEPFILE ${bc}.d
      COMMENT "Compiling ${rel} to bitcode"
      COMMAND_EXPAND_LISTS VERBATIM)
    list(APPEND bitcodes ${bc})
  endforeach()

  list(JOIN A_PUBLIC "," public)
  set(passes "internalize,globaldce")
  if(A_OPTIMIZE)
    # Now that every module function is internal, inline and simplify across files.
    string(APPEND passes ",default<O2>")
  endif()
  add_custom_command(
    OUTPUT ${A_OUTPUT}
    COMMAND ${TAVLO_LLVM_LINK_14} ${bitcodes} -o ${objdir}/linked.bc
    COMMAND ${TAVLO_OPT_14} "-passes=${passes}" "-internalize-public-api-list=${public}"
            ${objdir}/linked.bc -o ${A_OUTPUT}
    BYPRODUCTS ${objdir}/linked.bc
    DEPENDS ${bitcodes}
    COMMENT "Linking the module image ${A_NAME}"
    VERBATIM)
endfunction()

# tavlo_image_header(<include file> IMAGE <file.bc> [DIGITS <text>] [UNCHECKED] [ZERO_FILL])
# The header include of an image, regenerated whenever the image changes.
function(tavlo_image_header include)
  cmake_parse_arguments(PARSE_ARGV 1 A "UNCHECKED;ZERO_FILL" "IMAGE;DIGITS" "")
  set(extra)
  if(DEFINED A_DIGITS)
    list(APPEND extra "-DTAVLO_DIGITS=${A_DIGITS}")
  endif()
  if(A_ZERO_FILL)
    list(APPEND extra -DTAVLO_ZERO_FILL=1)
  endif()
  if(A_UNCHECKED)
    list(APPEND extra -DTAVLO_UNCHECKED=1)
  endif()
  add_custom_command(
    OUTPUT ${include}
    COMMAND ${CMAKE_COMMAND} -DTAVLO_IMAGE=${A_IMAGE} -DTAVLO_INCLUDE=${include} ${extra}
            -P ${TAVLO_MODULE_IMAGE_SCRIPT}
    DEPENDS ${A_IMAGE} ${TAVLO_MODULE_IMAGE_SCRIPT}
    VERBATIM)
endfunction()

# The module itself.
get_property(TAVLO_MODULE_SOURCE_LIST GLOBAL PROPERTY TAVLO_MODULE_SOURCES)
# Top layer first: each library depends only on those after it, so linking tavlo_api brings
# the whole module in dependency order.
set(TAVLO_MODULE_LIBRARIES tavlo_api tavlo_analysis tavlo_correlation tavlo_kernels tavlo_runtime)
set(TAVLO_MODULE_IMAGE ${PROJECT_BINARY_DIR}/Tavlo.bc)
tavlo_bitcode_image(NAME Tavlo OUTPUT ${TAVLO_MODULE_IMAGE} OPTIMIZE
                    SOURCES ${TAVLO_MODULE_SOURCE_LIST} FLAGS_FROM ${TAVLO_MODULE_LIBRARIES})
add_custom_target(tavlo_module_image DEPENDS ${TAVLO_MODULE_IMAGE})
