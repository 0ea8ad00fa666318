#pragma once
// One file of resources/ compiled into the program.
#include <cstddef>

namespace resources {

struct EmbeddedResource {
  int number;                 // the resource number the shell's name table refers to
  const char* file;           // file name under resources/
  const unsigned char* data;  // null when the file is empty
  std::size_t size;
};

}  // namespace resources
