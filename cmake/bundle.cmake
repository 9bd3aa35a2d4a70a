# Bundles a page script and every module it imports (the editor library from
# frontend/node_modules included) into one self-contained script with esbuild.
# The install step (scripts/install-deps.sh) puts esbuild and the libraries in
# frontend/node_modules; the build only reads them and fetches nothing.
#
#   jotwick_bundle_js(OUTPUT <file.js> ENTRY <module.js> [DEPENDS <files>...])
#
# adds a custom command that writes OUTPUT; list OUTPUT among a target's sources
# or DEPENDS to have it built. ENTRY may live anywhere in the tree: imports of
# npm packages resolve to frontend/node_modules. The bundle follows every module reachable from
# ENTRY; DEPENDS names the files whose change must rebuild it (the entry, the
# lock file and anything under frontend/src are always watched).
set(JOTWICK_NODE_MODULES ${PROJECT_SOURCE_DIR}/frontend/node_modules)
find_program(JOTWICK_ESBUILD esbuild PATHS ${JOTWICK_NODE_MODULES}/.bin NO_DEFAULT_PATH)
if(NOT JOTWICK_ESBUILD)
  message(FATAL_ERROR "esbuild is missing from frontend/node_modules: run scripts/install-deps.sh "
                      "(or `npm ci` in frontend/) first")
endif()

function(jotwick_bundle_js)
  cmake_parse_arguments(ARG "" "OUTPUT;ENTRY" "DEPENDS" ${ARGN})
  if(NOT ARG_OUTPUT OR NOT ARG_ENTRY)
    message(FATAL_ERROR "jotwick_bundle_js: OUTPUT and ENTRY are required")
  endif()
  file(GLOB_RECURSE page_modules CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/frontend/src/*.js)
  add_custom_command(
    OUTPUT ${ARG_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -E env NODE_PATH=${JOTWICK_NODE_MODULES}
            ${JOTWICK_ESBUILD} ${ARG_ENTRY} --bundle --format=iife --target=es2020 --minify
            --legal-comments=eof --charset=utf8 --log-level=warning --outfile=${ARG_OUTPUT}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/frontend
    DEPENDS ${ARG_ENTRY} ${ARG_DEPENDS} ${page_modules}
            ${PROJECT_SOURCE_DIR}/frontend/package-lock.json
    COMMENT "Bundling ${ARG_ENTRY}"
    VERBATIM)
endfunction()
