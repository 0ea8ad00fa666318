# Off-screen frames of an animating 1080p page against the windowed view of
# the same page, in one run (needs Xvfb and Mesa's software GL).
add_executable(osr_frames_bench ${CMAKE_CURRENT_LIST_DIR}/osr_frames.cpp)
target_link_libraries(osr_frames_bench PRIVATE brovix_browser benchmark::benchmark)
add_dependencies(osr_frames_bench tovana_page_bridge)
# The GLX buffer the painter draws into is the tests' own.
target_include_directories(osr_frames_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
target_compile_definitions(osr_frames_bench PRIVATE TOVANA_WEBEXT_DIR="${CMAKE_BINARY_DIR}/webext")
