# MPEG-2 encoding against FFmpeg's mpeg2video encoder (libavcodec).
find_package(PkgConfig REQUIRED)
pkg_check_modules(PIXOLT_MPEG2_BENCH_AV REQUIRED IMPORTED_TARGET libavcodec libavutil)
add_executable(pixolt_mpeg2_bench ${CMAKE_CURRENT_LIST_DIR}/pixolt_mpeg2.cpp)
target_link_libraries(pixolt_mpeg2_bench PRIVATE pixolt_objects PkgConfig::PIXOLT_MPEG2_BENCH_AV)
