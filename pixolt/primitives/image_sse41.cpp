// The sse41 build of the pixel kernels.
#define PIXOLT_COLUMN_NS sse41
#define PIXOLT_COLUMN 1
#include "pixolt/primitives/image.inl"
