// The sse2 build of the JPEG block kernels.
#define PIXOLT_COLUMN_NS sse2
#define PIXOLT_COLUMN 0
#include "pixolt/jpeg/JpegKernels.inl"
