# The browser suite runs tests/host/browser/check_page.mjs from the source tree,
# where tools/dev/install-deps.sh browser installs playwright-core.
target_compile_definitions(${target} PRIVATE ZADS_BROWSER_DIR="${CMAKE_CURRENT_LIST_DIR}")
target_link_libraries(${target} PRIVATE zads_json)
