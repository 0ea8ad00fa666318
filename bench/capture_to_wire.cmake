# The capture-to-wire path: grab, Pixolt conversion, x264 through the
# transmitter's ring and send thread, the record on a loopback link.
find_package(X11 REQUIRED)
add_executable(capture_to_wire_bench ${CMAKE_CURRENT_LIST_DIR}/capture_to_wire.cpp)
target_link_libraries(capture_to_wire_bench PRIVATE session tovana_test_support X11::X11)
add_dependencies(capture_to_wire_bench Pixolt)
target_compile_definitions(capture_to_wire_bench PRIVATE PIXOLT_LIBRARY_PATH="$<TARGET_FILE:Pixolt>")
