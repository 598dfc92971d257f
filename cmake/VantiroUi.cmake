# The dashboard: every file the agent serves to browsers, embedded into
# vt_api at build time. One entry per file, "<URL path>=<file>"; a file added
# to web/ is served once it is listed here. app.js is the page's module; it
# imports the others (texts, client, one per view) by their URL paths.
set(VANTIRO_UI_ASSETS
  "/=web/index.html"
  "/ui/app.js=web/app.js"
  "/ui/texts.js=web/texts.js"
  "/ui/lang/en.js=web/lang/en.js"
  "/ui/lang/tr.js=web/lang/tr.js"
  "/ui/lang/es.js=web/lang/es.js"
  "/ui/lang/fr.js=web/lang/fr.js"
  "/ui/lang/it.js=web/lang/it.js"
  "/ui/lang/de.js=web/lang/de.js"
  "/ui/lang/pt-BR.js=web/lang/pt-BR.js"
  "/ui/client.js=web/client.js"
  "/ui/live.js=web/live.js"
  "/ui/processes.js=web/processes.js"
  "/ui/power.js=web/power.js"
  "/ui/files.js=web/files.js"
  "/ui/lan.js=web/lan.js"
  "/ui/app.css=web/app.css"
  "/ui/uPlot.iife.min.js=web/node_modules/uplot/dist/uPlot.iife.min.js"
  "/ui/uPlot.min.css=web/node_modules/uplot/dist/uPlot.min.css")

set(ui_assets)
set(ui_files)
foreach(entry IN LISTS VANTIRO_UI_ASSETS)
  string(FIND "${entry}" "=" eq)
  math(EXPR start "${eq} + 1")
  string(SUBSTRING "${entry}" ${start} -1 rel)
  set(file "${PROJECT_SOURCE_DIR}/${rel}")
  if(NOT EXISTS "${file}")
    if(rel MATCHES "^web/node_modules/")
      message(FATAL_ERROR "${file} is missing: run `npm ci --prefix web` (scripts/setup.sh does it)")
    endif()
    message(FATAL_ERROR "${file} is missing (listed in cmake/VantiroUi.cmake)")
  endif()
  string(SUBSTRING "${entry}" 0 ${eq} url)
  list(APPEND ui_assets "${url}=${file}")
  list(APPEND ui_files "${file}")
endforeach()

set(ui_src "${CMAKE_BINARY_DIR}/generated/ui_assets.cpp")
if(WIN32)
  set(ui_pe ON)
else()
  set(ui_pe OFF)
endif()
list(JOIN ui_assets "|" ui_assets_arg)
add_custom_command(
  OUTPUT "${ui_src}"
  COMMAND "${CMAKE_COMMAND}" "-DOUTPUT=${ui_src}" "-DGZIP_DIR=${CMAKE_BINARY_DIR}/generated/ui" "-DASSETS=${ui_assets_arg}"
          "-DPE=${ui_pe}" -P "${PROJECT_SOURCE_DIR}/cmake/EmbedUiAssets.cmake"
  DEPENDS ${ui_files} "${PROJECT_SOURCE_DIR}/cmake/EmbedUiAssets.cmake" "${PROJECT_SOURCE_DIR}/cmake/VantiroUi.cmake"
  COMMENT "Embedding the dashboard"
  VERBATIM)
add_library(vt_ui_assets STATIC "${ui_src}")
target_include_directories(vt_ui_assets PUBLIC "${PROJECT_SOURCE_DIR}/src")
target_link_libraries(vt_api PUBLIC vt_ui_assets)
