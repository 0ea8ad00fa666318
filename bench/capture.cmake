# The capture engine against FFmpeg's x11grab with libswscale on a private Xvfb.
find_package(PkgConfig REQUIRED)
pkg_check_modules(CAPTURE_BENCH_AV REQUIRED IMPORTED_TARGET libavdevice libavformat libavutil libswscale)
add_executable(capture_bench ${CMAKE_CURRENT_LIST_DIR}/capture.cpp)
target_link_libraries(capture_bench PRIVATE capture tovana_test_support PkgConfig::CAPTURE_BENCH_AV X11)
# The engine loads Pixolt and the duplication helper from its own folder.
add_dependencies(capture_bench Pixolt DesktopDuplication)
add_custom_command(TARGET capture_bench POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:Pixolt> $<TARGET_FILE_DIR:capture_bench>/libPixolt.so
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:DesktopDuplication> $<TARGET_FILE_DIR:capture_bench>/libDesktopDuplication.so)
