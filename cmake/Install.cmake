# The installed layout, relocatable as a whole: every binary finds the libraries and companion
# files it needs relative to itself ($ORIGIN), so the tree works wherever it is copied.
#   bin/tavlo                                the program
#   lib/tavlo/                               the extension, the host libraries, the reader plugin
#   lib/python3/dist-packages/tavlo/         the Python package and its compiled module
# `make install PREFIX=...` (or `cmake --install build --prefix ...`) puts it in place.
set(TAVLO_INSTALL_BINDIR bin)
set(TAVLO_INSTALL_LIBDIR lib/tavlo)
set(TAVLO_INSTALL_PYTHONDIR lib/python3/dist-packages)

# The library directory as seen from a directory of the tree ("../lib/tavlo").
function(tavlo_relative_libdir out from)
  file(RELATIVE_PATH rel "/${from}" "/${TAVLO_INSTALL_LIBDIR}")
  set(${out} "${rel}" PARENT_SCOPE)
endfunction()

tavlo_relative_libdir(bin_to_lib ${TAVLO_INSTALL_BINDIR})
tavlo_relative_libdir(python_to_lib ${TAVLO_INSTALL_PYTHONDIR}/tavlo)

set(tavlo_private_libraries zelrt vy covrt jit plg tavlo_extension tavlo_oiio)
foreach(t IN LISTS tavlo_private_libraries)
  if(TARGET ${t})
    # System libraries outside the loader's default path (LLVM's) stay reachable.
    set_target_properties(${t} PROPERTIES INSTALL_RPATH "$ORIGIN" INSTALL_RPATH_USE_LINK_PATH ON)
    install(TARGETS ${t} LIBRARY DESTINATION ${TAVLO_INSTALL_LIBDIR} COMPONENT runtime)
  endif()
endforeach()

if(TARGET tavlo)
  target_compile_definitions(tavlo PRIVATE TAVLO_COMPANION_DIR="${bin_to_lib}")
  set_target_properties(tavlo PROPERTIES INSTALL_RPATH "$ORIGIN/${bin_to_lib}"
                                         INSTALL_RPATH_USE_LINK_PATH ON)
  install(TARGETS tavlo RUNTIME DESTINATION ${TAVLO_INSTALL_BINDIR} COMPONENT runtime)
endif()

if(TARGET tavlo_python)
  target_compile_definitions(tavlo_python PRIVATE TAVLO_COMPANION_DIR="${python_to_lib}")
  set_target_properties(tavlo_python PROPERTIES INSTALL_RPATH "$ORIGIN/${python_to_lib}"
                                                INSTALL_RPATH_USE_LINK_PATH ON)
  install(TARGETS tavlo_python LIBRARY DESTINATION ${TAVLO_INSTALL_PYTHONDIR}/tavlo
          COMPONENT python)
  get_target_property(package_files tavlo_python TAVLO_PACKAGE_FILES)
  install(FILES ${package_files} DESTINATION ${TAVLO_INSTALL_PYTHONDIR}/tavlo
          COMPONENT python)
endif()
