# add_mex_module(name source...) builds one module from its sources and the
# array helpers, twice where it can:
#   modules/<name>.mexa64  against our standalone host
#   octave/<name>.mex      against Octave's own headers, with mkoctfile --mex
# Both export only mexFunction, under the symbol version MEX.

if(HMMSWEEP_OCTAVE)
  find_program(MKOCTFILE_EXECUTABLE mkoctfile)
endif()

function(add_mex_module name)
  set(sources ${ARGN})
  add_library(${name} MODULE ${sources} ${HMMSWEEP_ARRAYS_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/arrays)
  target_link_libraries(${name} PRIVATE mexhost m)
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    SUFFIX ".mexa64"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${HMMSWEEP_MODULE_DIR}
    LINK_DEPENDS ${HMMSWEEP_VERSION_SCRIPT})
  target_link_options(${name} PRIVATE "LINKER:--version-script=${HMMSWEEP_VERSION_SCRIPT}")
  # A sanitized module takes its sanitizer runtime from the executable that
  # loads it (clang links none into shared objects).
  if(NOT HMMSWEEP_SANITIZE)
    target_link_options(${name} PRIVATE "LINKER:--no-undefined")
  endif()

  if(MKOCTFILE_EXECUTABLE)
    set(out ${HMMSWEEP_OCTAVE_DIR}/${name}.mex)
    # mkoctfile leaves its objects in the working directory: one per module.
    set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}_octave_objects)
    file(MAKE_DIRECTORY ${work})
    set(abs_sources)
    foreach(s ${sources} ${HMMSWEEP_ARRAYS_SOURCES})
      get_filename_component(a ${s} ABSOLUTE)
      list(APPEND abs_sources ${a})
    endforeach()
    string(REPLACE ";" " " cxxflags "-O2 -std=c++17 ${HMMSWEEP_FP_FLAGS};${HMMSWEEP_WARN_FLAGS} -fvisibility=hidden")
    add_custom_command(
      OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${HMMSWEEP_OCTAVE_DIR} ${work}
      COMMAND ${CMAKE_COMMAND} -E env "CXXFLAGS=${cxxflags}"
              ${MKOCTFILE_EXECUTABLE} --mex -DMEXHOST_OCTAVE -I${CMAKE_SOURCE_DIR}/arrays
              -o ${out} ${abs_sources} "-Wl,--version-script=${HMMSWEEP_VERSION_SCRIPT}"
      DEPENDS ${abs_sources} ${HMMSWEEP_ARRAYS_HEADERS} ${HMMSWEEP_VERSION_SCRIPT}
      WORKING_DIRECTORY ${work}
      COMMENT "Building ${name}.mex for Octave"
      VERBATIM)
    add_custom_target(${name}_octave ALL DEPENDS ${out})
    # The help text goes beside the module file, where help finds it.
    set(help ${CMAKE_SOURCE_DIR}/${name}/${name}.m)
    if(EXISTS ${help})
      add_custom_command(
        OUTPUT ${HMMSWEEP_OCTAVE_DIR}/${name}.m
        COMMAND ${CMAKE_COMMAND} -E copy ${help} ${HMMSWEEP_OCTAVE_DIR}/${name}.m
        DEPENDS ${help} ${out}
        VERBATIM)
      add_custom_target(${name}_octave_help ALL DEPENDS ${HMMSWEEP_OCTAVE_DIR}/${name}.m)
    endif()
  endif()
endfunction()
