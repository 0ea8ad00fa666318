#pragma once
// Logical and device pixels at a device scale factor, computed in single
// precision and rounded down (towards minus infinity).
namespace client {

struct CefRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const CefRect& o) const { return x == o.x && y == o.y && width == o.width && height == o.height; }
};
struct CefPoint {
  int x = 0, y = 0;
};

int LogicalToDevice(int value, float device_scale_factor);
CefRect LogicalToDevice(const CefRect& value, float device_scale_factor);
int DeviceToLogical(int value, float device_scale_factor);
void DeviceToLogical(CefPoint& value, float device_scale_factor);

}  // namespace client
