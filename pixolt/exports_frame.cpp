// The library frame: initialisation picks the primitive builds.
#include "pixolt/Pixolt.h"
#include "pixolt/primitives/waterfall.h"

PIXOLT_API int32_t ImgLibInitStatic(void) { return pixolt::prim::PixoltWaterfallInit(); }
