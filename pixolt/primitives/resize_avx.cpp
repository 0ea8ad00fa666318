// The avx build of the resize and warp kernels.
#define PIXOLT_COLUMN_NS avx
#define PIXOLT_COLUMN 2
#include "pixolt/primitives/resize.inl"
