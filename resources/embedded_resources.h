#pragma once
// The program's embedded files: pages, scripts and ini texts compiled in at
// build time from the list in resources/embedded.list.
#include <cstddef>

namespace resources {

struct EmbeddedResource {
  int number;                 // the resource number the name table refers to
  const char* file;           // file name under resources/
  const unsigned char* data;  // null when the file is empty
  std::size_t size;
};

// The resource with that number, or null. The bytes live as long as the
// program and are never written.
const EmbeddedResource* FindEmbeddedResource(int number);

}  // namespace resources
