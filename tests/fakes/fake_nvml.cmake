# Fake NVML libraries for the GPU reader tests: the full one and variants that
# lack entry points. They land beside the test binaries, which find them by
# name next to their own executable.

set(VANTIRO_FAKE_NVML_VARIANTS
    "fake_nvml|"
    "fake_nvml_legacy|FAKE_NVML_OMIT_V2"
    "fake_nvml_nohandle|FAKE_NVML_OMIT_HANDLE"
    "fake_nvml_notemp|FAKE_NVML_OMIT_TEMP")

foreach(variant IN LISTS VANTIRO_FAKE_NVML_VARIANTS)
  string(REPLACE "|" ";" parts "${variant}")
  list(GET parts 0 name)
  list(LENGTH parts n)
  add_library(${name} MODULE "${CMAKE_CURRENT_LIST_DIR}/fake_nvml.cpp")
  set_target_properties(${name} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden
                                           LIBRARY_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/tests")
  if(n GREATER 1)
    list(GET parts 1 omit)
    if(omit)
      target_compile_definitions(${name} PRIVATE ${omit})
    endif()
  endif()
  if(WIN32)
    target_link_options(${name} PRIVATE -static -static-libgcc -static-libstdc++)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # The fake stands for a foreign C library, whose entry points carry no
    # type signature for clang's call check; its handles are plain pointers.
    target_compile_options(${name} PRIVATE -fno-sanitize=function)
  endif()
  set_property(GLOBAL APPEND PROPERTY VANTIRO_FAKE_NVML_TARGETS ${name})
endforeach()

# The metrics tests are defined after this file is read; wire them up once the
# tests folder is done.
function(vantiro_wire_fake_nvml)
  if(NOT TARGET vt_metrics_tests)
    return()
  endif()
  get_property(names GLOBAL PROPERTY VANTIRO_FAKE_NVML_TARGETS)
  foreach(name IN LISTS names)
    string(TOUPPER "${name}" macro)
    add_dependencies(vt_metrics_tests ${name})
    target_compile_definitions(vt_metrics_tests PRIVATE "VANTIRO_${macro}=\"$<TARGET_FILE_NAME:${name}>\"")
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}/tests" CALL vantiro_wire_fake_nvml)
