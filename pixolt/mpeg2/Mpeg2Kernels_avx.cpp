// The avx build of the MPEG-2 encoder kernels.
#define PIXOLT_COLUMN_NS avx
#define PIXOLT_COLUMN 2
#include "pixolt/mpeg2/Mpeg2Kernels.inl"
