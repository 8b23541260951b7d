# Third-party libraries, each found by its full path where a wrong binding would still link.

find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(FFTW3 REQUIRED IMPORTED_TARGET fftw3)

# The reference BLAS with 64-bit integers. Debian's 32-bit-integer libblas exports the same
# names, so link this exact file rather than -lblas64 (which update-alternatives may repoint).
set(TAVLO_BLAS64_LIBRARY "/usr/lib/x86_64-linux-gnu/blas64/libblas64.so.3"
    CACHE FILEPATH "BLAS with the 64-bit integer interface")
if(NOT EXISTS "${TAVLO_BLAS64_LIBRARY}")
  message(FATAL_ERROR "BLAS64 not found at ${TAVLO_BLAS64_LIBRARY} (run make setup)")
endif()
add_library(tavlo_blas64 SHARED IMPORTED GLOBAL)
set_target_properties(tavlo_blas64 PROPERTIES IMPORTED_LOCATION "${TAVLO_BLAS64_LIBRARY}"
                                              IMPORTED_NO_SONAME OFF)
