// The sse41 build of the resize and warp kernels.
#define PIXOLT_COLUMN_NS sse41
#define PIXOLT_COLUMN 1
#include "pixolt/primitives/resize.inl"
