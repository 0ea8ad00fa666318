// MPEG-2 encoder exports.
#include "pixolt/Pixolt.h"

PIXOLT_API int32_t OvEncodeEncInit(void**, int32_t, int32_t) { return -1; }
PIXOLT_API int32_t OvEncodeEncRelease(void*) { return -1; }
PIXOLT_API int32_t OvEncodeEncEncode(void*, const PixoltMpegFrame*, PixoltMpegResult*) { return -1; }
PIXOLT_API int32_t OvEncodeEncSetParam(void**, const PixoltMpegParam*) { return -1; }
