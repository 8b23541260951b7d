# Module code: the generated-code style. No exceptions, no RTTI (errors leave by longjmp).
# Each subsystem folder is one static library for the native build; its sources are also
# collected into TAVLO_MODULE_SOURCES for the module image.
set_property(GLOBAL PROPERTY TAVLO_MODULE_SOURCES "")

set(TAVLO_MODULE_FLAGS -fno-exceptions -fno-rtti)

function(tavlo_module_library name)
  add_library(${name} STATIC ${ARGN})
  target_compile_options(${name} PRIVATE ${TAVLO_MODULE_FLAGS})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC zelrt_headers)
  foreach(src IN LISTS ARGN)
    set_property(GLOBAL APPEND PROPERTY TAVLO_MODULE_SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/${src}")
  endforeach()
endfunction()
