# Script mode (cmake -P): builds the UI into DIST_DIR and generates OUTPUT.
# Fails with a clear message when the UI packages are not installed.
if(NOT EXISTS "${UI_DIR}/node_modules/.bin/vite")
  message(FATAL_ERROR
    "The UI packages are missing (${UI_DIR}/node_modules). "
    "Install them with: (cd ui && npm ci)   -- scripts/install-deps does this.")
endif()

execute_process(
  COMMAND "${NPM}" run --silent build -- --outDir "${DIST_DIR}" --emptyOutDir
  WORKING_DIRECTORY "${UI_DIR}"
  RESULT_VARIABLE ui_status)
if(NOT ui_status EQUAL 0)
  message(FATAL_ERROR "The UI build (npm run build in ${UI_DIR}) failed: ${ui_status}")
endif()

get_filename_component(out_dir "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${out_dir}")
execute_process(
  COMMAND "${NODE}" "${EMBED_SCRIPT}" "${DIST_DIR}" "${ICON}" "${OUTPUT}"
  RESULT_VARIABLE embed_status)
if(NOT embed_status EQUAL 0)
  message(FATAL_ERROR "Embedding the UI failed: ${embed_status}")
endif()
