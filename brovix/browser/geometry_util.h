#pragma once
// Logical and device pixels at a device scale factor, computed in single
// precision and rounded down (towards minus infinity).
#include "cef/cef_types.h"

namespace client {

int LogicalToDevice(int value, float device_scale_factor);
CefRect LogicalToDevice(const CefRect& value, float device_scale_factor);
int DeviceToLogical(int value, float device_scale_factor);
void DeviceToLogical(CefPoint& value, float device_scale_factor);

}  // namespace client
