# The embedded HTTP server against Debian's nginx serving the same file.
add_executable(http_server_bench ${CMAKE_CURRENT_LIST_DIR}/http_server.cpp)
target_link_libraries(http_server_bench PRIVATE HttpServer)
