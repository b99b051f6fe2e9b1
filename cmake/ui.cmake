# The UI build as a step of the C++ build: `npm run build` writes the UI into
# the build tree, and embed_assets.mjs turns it (and the window icon) into one
# generated C++ source. Reruns only when a UI source, the icon or the
# generator changes.
find_program(MORVO_NODE node REQUIRED)
find_program(MORVO_NPM npm REQUIRED)

set(MORVO_UI_DIR ${CMAKE_SOURCE_DIR}/ui)
set(MORVO_UI_DIST ${CMAKE_BINARY_DIR}/ui-dist)
set(MORVO_EMBEDDED_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)

file(GLOB_RECURSE MORVO_UI_SOURCES CONFIGURE_DEPENDS
  ${MORVO_UI_DIR}/src/*.ts ${MORVO_UI_DIR}/src/*.tsx ${MORVO_UI_DIR}/src/*.css
  ${MORVO_UI_DIR}/public/*)
list(APPEND MORVO_UI_SOURCES
  ${MORVO_UI_DIR}/index.html ${MORVO_UI_DIR}/package.json ${MORVO_UI_DIR}/package-lock.json
  ${MORVO_UI_DIR}/vite.config.ts ${MORVO_UI_DIR}/tsconfig.json)

add_custom_command(
  OUTPUT ${MORVO_EMBEDDED_ASSETS_CPP}
  COMMAND ${CMAKE_COMMAND}
    -DUI_DIR=${MORVO_UI_DIR} -DDIST_DIR=${MORVO_UI_DIST} -DNPM=${MORVO_NPM} -DNODE=${MORVO_NODE}
    -DEMBED_SCRIPT=${CMAKE_SOURCE_DIR}/cmake/embed_assets.mjs
    -DICON=${CMAKE_SOURCE_DIR}/icons/icon.ico -DOUTPUT=${MORVO_EMBEDDED_ASSETS_CPP}
    -P ${CMAKE_SOURCE_DIR}/cmake/build_ui.cmake
  DEPENDS ${MORVO_UI_SOURCES} ${CMAKE_SOURCE_DIR}/icons/icon.ico
    ${CMAKE_SOURCE_DIR}/cmake/embed_assets.mjs ${CMAKE_SOURCE_DIR}/cmake/build_ui.cmake
  COMMENT "Building the UI and embedding it"
  VERBATIM)
