// The avx build of the JPEG block kernels.
#define PIXOLT_COLUMN_NS avx
#define PIXOLT_COLUMN 2
#include "pixolt/jpeg/JpegKernels.inl"
