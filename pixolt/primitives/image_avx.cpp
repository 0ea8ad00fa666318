// The avx build of the pixel kernels.
#define PIXOLT_COLUMN_NS avx
#define PIXOLT_COLUMN 2
#include "pixolt/primitives/image.inl"
