// The sse41 build of the JPEG block kernels.
#define PIXOLT_COLUMN_NS sse41
#define PIXOLT_COLUMN 1
#include "pixolt/jpeg/JpegKernels.inl"
