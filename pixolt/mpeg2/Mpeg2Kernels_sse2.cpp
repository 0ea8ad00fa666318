// The sse2 build of the MPEG-2 encoder kernels.
#define PIXOLT_COLUMN_NS sse2
#define PIXOLT_COLUMN 0
#include "pixolt/mpeg2/Mpeg2Kernels.inl"
