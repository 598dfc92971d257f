# The sensor helper program (qano-sensorsw) with its library vt_sensors, and
# the payload the agent carries: the helper's executable, generated into a
# source of vt_embed_payload when the helper is built. Included after the
# layer libraries; vt_metrics links the payload.

file(GLOB_RECURSE vt_sensors_srcs CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/sensors/*.cpp")
list(FILTER vt_sensors_srcs EXCLUDE REGEX "/src/sensors/main\\.cpp$")
vantiro_platform_filter(vt_sensors_srcs ${vt_sensors_srcs})
add_library(vt_sensors STATIC ${vt_sensors_srcs})
target_include_directories(vt_sensors PUBLIC "${PROJECT_SOURCE_DIR}/src")
target_link_libraries(vt_sensors PUBLIC vt_platform)
vantiro_fuzz_coverage(vt_sensors)

set(helper_srcs "${PROJECT_SOURCE_DIR}/src/sensors/main.cpp")
if(WIN32)
  # Version 0.0.0.0, the copyright and the asInvoker manifest.
  enable_language(RC)
  list(APPEND helper_srcs "${PROJECT_SOURCE_DIR}/src/sensors/qano-sensorsw.rc")
endif()
# WIN32: a windowed program, so starting it opens no console.
add_executable(qano-sensorsw WIN32 ${helper_srcs})
if(WIN32)
  target_include_directories(qano-sensorsw PRIVATE "${CMAKE_BINARY_DIR}/generated")  # copyright.h
endif()
target_link_libraries(qano-sensorsw PRIVATE vt_sensors)

set(payload_src "${CMAKE_BINARY_DIR}/generated/embed_payload.cpp")
if(WIN32)
  set(payload_pe ON)
else()
  set(payload_pe OFF)
endif()
add_custom_command(
  OUTPUT "${payload_src}"
  COMMAND "${CMAKE_COMMAND}" "-DOUTPUT=${payload_src}" "-DPROGRAMS=$<TARGET_FILE:qano-sensorsw>" "-DPE=${payload_pe}"
          -P "${PROJECT_SOURCE_DIR}/cmake/EmbedPayload.cmake"
  DEPENDS qano-sensorsw "${PROJECT_SOURCE_DIR}/cmake/EmbedPayload.cmake"
  COMMENT "Embedding the sensor helper")
add_library(vt_embed_payload STATIC "${payload_src}")
target_include_directories(vt_embed_payload PUBLIC "${PROJECT_SOURCE_DIR}/src")

target_link_libraries(vt_metrics PUBLIC vt_embed_payload)
# The choice of the CPU package sensor is one rule for the helper and the agent.
target_link_libraries(vt_metrics PUBLIC vt_sensors)
if(WIN32)
  # WMI queries (platform/win/wmi) and the thermal-zone counters.
  target_link_libraries(vt_platform PUBLIC wbemuuid)
  target_link_libraries(vt_sensors PUBLIC pdh)
endif()
