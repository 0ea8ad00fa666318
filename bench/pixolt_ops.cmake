# Pixolt's pixel operations against libyuv, libswscale and memcpy.
find_package(PkgConfig REQUIRED)
pkg_check_modules(PIXOLT_BENCH_SWSCALE REQUIRED IMPORTED_TARGET libswscale libavutil)
find_library(PIXOLT_BENCH_LIBYUV yuv REQUIRED)
add_executable(pixolt_ops_bench ${CMAKE_CURRENT_LIST_DIR}/pixolt_ops.cpp)
# The library's objects, so the bench can set the primitive thread count.
target_link_libraries(pixolt_ops_bench PRIVATE pixolt_objects benchmark::benchmark
                      PkgConfig::PIXOLT_BENCH_SWSCALE ${PIXOLT_BENCH_LIBYUV})
