# Source selection by file name: foo.cpp everywhere, foo_linux.cpp on Linux,
# foo_windows.cpp and src/platform/win/ on Windows, src/platform/posix/ elsewhere.

function(vantiro_platform_filter OUT)
  set(kept)
  foreach(f IN LISTS ARGN)
    get_filename_component(name "${f}" NAME_WE)
    if(WIN32)
      if(name MATCHES "_linux(_test)?$" OR f MATCHES "/posix/")
        continue()
      endif()
    else()
      if(name MATCHES "_windows(_test)?$" OR f MATCHES "/win/")
        continue()
      endif()
    endif()
    list(APPEND kept "${f}")
  endforeach()
  set(${OUT} "${kept}" PARENT_SCOPE)
endfunction()

# vantiro_library(target dir DEPS ...): a static library of src/<dir>.
function(vantiro_library TARGET DIR)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/${DIR}/*.cpp")
  list(FILTER srcs EXCLUDE REGEX "/src/app/main\\.cpp$")
  vantiro_platform_filter(srcs ${srcs})
  if(NOT srcs)
    set(srcs "${PROJECT_SOURCE_DIR}/cmake/empty.cpp")
  endif()
  add_library(${TARGET} STATIC ${srcs})
  target_include_directories(${TARGET} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${TARGET} PUBLIC ${ARG_DEPS} vantiro::system)
  vantiro_fuzz_coverage(${TARGET})
endfunction()

# Coverage for the fuzzer in the code it explores, the libraries; only the
# fuzz targets link its main. Test code goes without: the counters made its
# compiles a third slower and nothing reads them there.
function(vantiro_fuzz_coverage TARGET)
  if(VANTIRO_FUZZ)
    target_compile_options(${TARGET} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()

# Test code of optimised builds at -O1: it runs once, and inlining GoogleTest
# and the Beast test clients at -O2 doubled the Windows build. The code under
# test keeps the build's own level.
function(vantiro_test_code TARGET)
  if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
    target_compile_options(${TARGET} PRIVATE -O1)
  endif()
endfunction()

# The headers nearly every test file parses, precompiled once (vt_test_pch)
# and shared by every test target: GoogleTest and the JSON library dominate a
# test file's parse time. The reusing targets must compile with the same
# options, which vantiro_test_code sees to.
function(vantiro_test_pch TARGET)
  vantiro_test_code(${TARGET})
  if(NOT TARGET vt_test_pch)
    add_library(vt_test_pch OBJECT "${PROJECT_SOURCE_DIR}/cmake/empty.cpp")
    target_link_libraries(vt_test_pch PRIVATE vantiro::gtest vantiro::headers)
    vantiro_test_code(vt_test_pch)
    target_precompile_headers(vt_test_pch PRIVATE
      <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp>
      <algorithm> <atomic> <chrono> <filesystem> <functional> <map> <memory>
      <mutex> <optional> <string> <string_view> <thread> <vector>)
  endif()
  target_precompile_headers(${TARGET} REUSE_FROM vt_test_pch)
endfunction()

# Test binaries that open windows, one per line; scripts/test.sh starts an X
# display for the Windows run only when this file is not empty.
set(VANTIRO_DISPLAY_TESTS_FILE "${CMAKE_BINARY_DIR}/display-tests.txt")
file(WRITE "${VANTIRO_DISPLAY_TESTS_FILE}" "")

# vantiro_tests(target dir [NEEDS_DISPLAY] DEPS ...): one GoogleTest binary for
# tests/<dir>. NEEDS_DISPLAY labels its tests "xvfb" (they open windows).
function(vantiro_tests TARGET DIR)
  cmake_parse_arguments(ARG "NEEDS_DISPLAY" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/${DIR}/*_test.cpp")
  vantiro_platform_filter(srcs ${srcs})
  if(NOT srcs)
    return()
  endif()
  add_executable(${TARGET} ${srcs})
  target_include_directories(${TARGET} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
  target_link_libraries(${TARGET} PRIVATE ${ARG_DEPS} vantiro::gtest)
  vantiro_test_pch(${TARGET})
  set(labels "${DIR}")
  if(ARG_NEEDS_DISPLAY)
    list(APPEND labels xvfb)
    file(APPEND "${VANTIRO_DISPLAY_TESTS_FILE}" "${TARGET}\n")
  endif()
  gtest_discover_tests(${TARGET} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 120 LABELS "${labels}" ENVIRONMENT "${VANTIRO_TEST_ENV}")
endfunction()
