# Both modules built against an installed MATLAB with CMake's FindMatlab
# (-DHMMSWEEP_MATLAB=ON; -DMatlab_ROOT_DIR=<MATLAB folder> if it is not found),
# into matlab/ of the build tree, each beside its help text. Untested here:
# MATLAB is not on our machines.
#
# What `mex -compatibleArrayDims -R2017b` would do, with our own flags:
#   - MEXHOST_MATLAB: arrays/host_interface.h includes MATLAB's mex.h, in its
#     32-bit-dimension form (MX_COMPAT_32, defined for every source of the
#     module, as the mex option does) and the separate-complex API (R2017b);
#   - C++17 and the floating-point and call flags of this project's top
#     level (cmake/flags.mk), inherited from the directory like every other
#     target;
#   - the exports are MATLAB's: matlab_add_mex links MATLAB's own export map
#     (mexFunction and the API version symbol) on Linux and macOS and exports
#     mexFunction on Windows.
find_package(Matlab REQUIRED)

set(HMMSWEEP_MATLAB_DIR ${CMAKE_BINARY_DIR}/matlab)
foreach(module seqsweep pairsweep)
  if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${module}/${module}.cpp)
    continue()
  endif()
  set(target ${module}_matlab)
  matlab_add_mex(NAME ${target} MODULE R2017b
                 SRC ${HMMSWEEP_${module}_SOURCES} ${HMMSWEEP_ARRAYS_SOURCES}
                 OUTPUT_NAME ${module}
                 DOCUMENTATION ${CMAKE_SOURCE_DIR}/${module}/${module}.m)
  target_include_directories(${target} PRIVATE ${HMMSWEEP_INCLUDE_DIRS})
  # MATLAB's headers are not held to our warning flags.
  target_include_directories(${target} SYSTEM PRIVATE ${Matlab_INCLUDE_DIRS})
  target_compile_definitions(${target} PRIVATE MEXHOST_MATLAB MX_COMPAT_32)
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${HMMSWEEP_MATLAB_DIR}
    RUNTIME_OUTPUT_DIRECTORY ${HMMSWEEP_MATLAB_DIR})
endforeach()
