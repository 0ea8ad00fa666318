// The sse41 build of the MPEG-2 encoder kernels.
#define PIXOLT_COLUMN_NS sse41
#define PIXOLT_COLUMN 1
#include "pixolt/mpeg2/Mpeg2Kernels.inl"
