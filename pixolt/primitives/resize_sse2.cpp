// The sse2 build of the resize and warp kernels.
#define PIXOLT_COLUMN_NS sse2
#define PIXOLT_COLUMN 0
#include "pixolt/primitives/resize.inl"
