#pragma once
// Types named by the rows of slots_jpeg.def.
#include "pixolt/jpeg/JpegKernels.h"
