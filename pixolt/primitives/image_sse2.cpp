// The sse2 build of the pixel kernels.
#define PIXOLT_COLUMN_NS sse2
#define PIXOLT_COLUMN 0
#include "pixolt/primitives/image.inl"
