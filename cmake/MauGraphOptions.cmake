# What ./run graph shows of the build's targets (CMakeGraphVizOptions.cmake for cmake
# --graphviz): the libraries of src/ with the C boundary, the SDK target and the plug-in,
# and libyaml; no tests, tools, benchmarks, fuzzers or system libraries.
set(GRAPHVIZ_GRAPH_NAME "mau-discord-rp")
set(GRAPHVIZ_EXTERNAL_LIBS FALSE)
set(GRAPHVIZ_GENERATE_PER_TARGET FALSE)
set(GRAPHVIZ_GENERATE_DEPENDERS FALSE)
set(GRAPHVIZ_EXECUTABLES FALSE)
set(GRAPHVIZ_OBJECT_LIBS FALSE)
set(GRAPHVIZ_IGNORE_TARGETS "-tests$" "^fuzz-" "test-plugin$" "^mau-test-support$"
    "^mau-host" "^mau-tool-" "^fake-discord" "^mau-rapidjson$" "^gtest" "^gmock" "-release$")
