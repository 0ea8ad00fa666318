# Pixolt's JPEG encoder and decoder against libjpeg-turbo's TurboJPEG API.
if(TARGET pixolt_objects)
  add_executable(pixolt_jpeg_bench ${CMAKE_CURRENT_LIST_DIR}/pixolt_jpeg.cpp)
  target_link_libraries(pixolt_jpeg_bench PRIVATE pixolt_objects turbojpeg)
endif()
