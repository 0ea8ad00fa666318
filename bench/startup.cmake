# Start-up of the program against a bare WebKitGTK window opening the same page.
find_package(PkgConfig REQUIRED)
pkg_check_modules(STARTUP_BENCH_WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
add_executable(startup_bench ${CMAKE_CURRENT_LIST_DIR}/startup.cpp)
target_link_libraries(startup_bench PRIVATE tovana_test_support PkgConfig::STARTUP_BENCH_WEBKIT X11)
