# The x264 software encoder against bare libx264 and FFmpeg's libx264 wrapper.
find_package(PkgConfig REQUIRED)
pkg_check_modules(H264_BENCH_AV REQUIRED IMPORTED_TARGET libavcodec libavutil libswscale x264)
add_executable(h264_encoder_bench ${CMAKE_CURRENT_LIST_DIR}/h264_encoder.cpp
               ${CMAKE_SOURCE_DIR}/tests/encoders/encoder_test_support.cpp)
target_include_directories(h264_encoder_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/encoders)
target_link_libraries(h264_encoder_bench PRIVATE encoders PkgConfig::H264_BENCH_AV)
