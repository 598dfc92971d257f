# The product version: project(VERSION) in CMakeLists.txt, unless
# VANTIRO_VERSION is set in the environment of the configure run
# (scripts/package.sh --version builds an upgrade that way). It is not cached:
# the next configure without it returns to the project's version.
set(VANTIRO_VERSION "${PROJECT_VERSION}")
if(NOT "$ENV{VANTIRO_VERSION}" STREQUAL "")
  set(VANTIRO_VERSION "$ENV{VANTIRO_VERSION}")
endif()
if(NOT VANTIRO_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "version '${VANTIRO_VERSION}' is not MAJOR.MINOR.PATCH")
endif()
# The four numbers of a Windows version resource.
set(VANTIRO_VERSION_COMMAS "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},0")
message(STATUS "Vantiro ${VANTIRO_VERSION}")
# For scripts/package.sh, which names the setup after the version built.
file(WRITE "${CMAKE_BINARY_DIR}/version.txt.tmp" "${VANTIRO_VERSION}\n")
file(COPY_FILE "${CMAKE_BINARY_DIR}/version.txt.tmp" "${CMAKE_BINARY_DIR}/version.txt" ONLY_IF_DIFFERENT)
# The copyright line of LICENSE, for the version resources of the agent
# (vantiro.rc.in) and of the sensor helper (generated/copyright.h).
file(STRINGS "${PROJECT_SOURCE_DIR}/LICENSE" VANTIRO_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/LICENSE")
file(WRITE "${CMAKE_BINARY_DIR}/generated/copyright.h.tmp" "#define VANTIRO_COPYRIGHT \"${VANTIRO_COPYRIGHT}\"\n")
file(COPY_FILE "${CMAKE_BINARY_DIR}/generated/copyright.h.tmp" "${CMAKE_BINARY_DIR}/generated/copyright.h" ONLY_IF_DIFFERENT)
