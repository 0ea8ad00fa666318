/*
 * Converts between logical and device pixels by multiplying or dividing in float, then flooring
 * each field on its own. At scale 1.5, logical 3 becomes device 4 (the floor of 4.5), and device 5
 * becomes logical 3.
 */
#include "brovix/browser/geometry_util.h"

#include <cmath>

namespace client {

int LogicalToDevice(int value, float device_scale_factor) {
  return static_cast<int>(std::floor(static_cast<float>(value) * device_scale_factor));
}

CefRect LogicalToDevice(const CefRect& value, float f) {
  return CefRect{LogicalToDevice(value.x, f), LogicalToDevice(value.y, f), LogicalToDevice(value.width, f),
                 LogicalToDevice(value.height, f)};
}

int DeviceToLogical(int value, float device_scale_factor) {
  return static_cast<int>(std::floor(static_cast<float>(value) / device_scale_factor));
}

void DeviceToLogical(CefPoint& value, float f) {
  value.x = DeviceToLogical(value.x, f);
  value.y = DeviceToLogical(value.y, f);
}

}  // namespace client
