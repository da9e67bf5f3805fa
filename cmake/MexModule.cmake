# add_mex_module(name source...) builds one module from its sources and the
# array helpers, twice where it can:
#   modules/<name>.mexa64  against our standalone host (.mexw64 on Windows,
#                          .mexmaci64 / .mexmaca64 on Intel / Apple-silicon macOS)
#   octave/<name>.mex      against Octave's own headers, with mkoctfile --mex
# Both export only mexFunction: under the symbol version MEX (ELF), through the
# exported-symbols list (Mach-O), as the one dllexport symbol (Windows).

if(WIN32)
  set(HMMSWEEP_MEX_SUFFIX .mexw64)
elseif(APPLE)
  # One architecture per build: the host finds each under its own extension.
  list(LENGTH CMAKE_OSX_ARCHITECTURES osx_arch_count)
  if(osx_arch_count GREATER 1)
    message(FATAL_ERROR "Build one macOS architecture at a time (CMAKE_OSX_ARCHITECTURES)")
  endif()
  if(CMAKE_OSX_ARCHITECTURES MATCHES "arm64"
     OR (NOT CMAKE_OSX_ARCHITECTURES AND CMAKE_SYSTEM_PROCESSOR MATCHES "arm64|aarch64"))
    set(HMMSWEEP_MEX_SUFFIX .mexmaca64)
  else()
    set(HMMSWEEP_MEX_SUFFIX .mexmaci64)
  endif()
else()
  set(HMMSWEEP_MEX_SUFFIX .mexa64)
endif()
set(HMMSWEEP_EXPORTS_LIST ${CMAKE_SOURCE_DIR}/cmake/mexfunction.exports)

# A cross build cannot use the build machine's Octave.
if(HMMSWEEP_OCTAVE AND NOT CMAKE_CROSSCOMPILING)
  find_program(MKOCTFILE_EXECUTABLE mkoctfile)
endif()

function(add_mex_module name)
  set(sources ${ARGN})
  add_library(${name} MODULE ${sources} ${HMMSWEEP_ARRAYS_SOURCES})
  target_include_directories(${name} PRIVATE ${HMMSWEEP_INCLUDE_DIRS})
  target_link_libraries(${name} PRIVATE mexhost)
  if(NOT MSVC)
    target_link_libraries(${name} PRIVATE m)
  endif()
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    SUFFIX "${HMMSWEEP_MEX_SUFFIX}"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${HMMSWEEP_MODULE_DIR})
  if(WIN32)
    # mexFunction is the one dllexport symbol (MEX_EXPORT); a DLL that marks
    # any symbol exports only the marked ones.
  elseif(APPLE)
    set_target_properties(${name} PROPERTIES LINK_DEPENDS ${HMMSWEEP_EXPORTS_LIST})
    target_link_options(${name} PRIVATE "LINKER:-exported_symbols_list,${HMMSWEEP_EXPORTS_LIST}")
  else()
    set_target_properties(${name} PROPERTIES LINK_DEPENDS ${HMMSWEEP_VERSION_SCRIPT})
    target_link_options(${name} PRIVATE "LINKER:--version-script=${HMMSWEEP_VERSION_SCRIPT}")
    # A sanitized module takes its sanitizer runtime from the executable that
    # loads it (clang links none into shared objects).
    if(NOT HMMSWEEP_SANITIZE)
      target_link_options(${name} PRIVATE "LINKER:--no-undefined")
    endif()
  endif()

  if(MKOCTFILE_EXECUTABLE)
    set(out ${HMMSWEEP_OCTAVE_DIR}/${name}.mex)
    # mkoctfile leaves its objects in the working directory: one per module.
    set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}_octave_objects)
    file(MAKE_DIRECTORY ${work})
    set(abs_sources)
    set(source_headers)
    foreach(s ${sources} ${HMMSWEEP_ARRAYS_SOURCES})
      get_filename_component(a ${s} ABSOLUTE)
      list(APPEND abs_sources ${a})
      get_filename_component(dir ${a} DIRECTORY)
      file(GLOB headers ${dir}/*.h)
      list(APPEND source_headers ${headers})
    endforeach()
    file(GLOB headers ${CMAKE_SOURCE_DIR}/numeric/*.h)
    list(APPEND source_headers ${headers})
    list(REMOVE_DUPLICATES source_headers)
    string(REPLACE ";" " " cxxflags
           "${HMMSWEEP_OPT_FLAGS};${HMMSWEEP_STD_FLAGS};${HMMSWEEP_EXTRA_FLAG_LIST};${HMMSWEEP_FP_FLAGS};${HMMSWEEP_CALL_FLAGS};${HMMSWEEP_WARN_FLAGS};${HMMSWEEP_VISIBILITY_FLAGS}")
    string(REGEX REPLACE "  +" " " cxxflags "${cxxflags}")
    if(APPLE)
      set(export_flag "-Wl,-exported_symbols_list,${HMMSWEEP_EXPORTS_LIST}")
    else()
      set(export_flag "-Wl,--version-script=${HMMSWEEP_VERSION_SCRIPT}")
    endif()
    add_custom_command(
      OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${HMMSWEEP_OCTAVE_DIR} ${work}
      COMMAND ${CMAKE_COMMAND} -E env "CXXFLAGS=${cxxflags}"
              ${MKOCTFILE_EXECUTABLE} --mex -DMEXHOST_OCTAVE -I${CMAKE_SOURCE_DIR}/arrays -I${CMAKE_SOURCE_DIR}/numeric
              -o ${out} ${abs_sources} "${export_flag}"
      DEPENDS ${abs_sources} ${source_headers} ${HMMSWEEP_VERSION_SCRIPT} ${HMMSWEEP_EXPORTS_LIST}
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
