/*
 * Builds the table of pixel cases, one per export. Each case takes the caller's generator and a
 * size w x h, makes random Planes (padded, unaligned, random bytes throughout) for every input and
 * output at sizes derived from w and h, calls the export, and turns its status and the whole
 * memory of each output plane into bytes through Out. Builder helpers share the setup for exports
 * of one signature, Build lists every case, and AllPixelCases builds the list once. Every random
 * value is drawn from the caller's generator in a fixed order, so one seed and size give one byte
 * sequence.
 */
#include "pixel_cases.h"

#include "pixolt/Pixolt.h"

namespace pixolt_test {

namespace {

// Status then the planes' memory.
std::vector<uint8_t> Out(int status, std::initializer_list<const Plane*> planes) {
  // The status goes first as four bytes, lowest first: status 1 gives 01 00 00 00 and status -1
  // gives FF FF FF FF.
  std::vector<uint8_t> v;
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(static_cast<uint32_t>(status) >> (8 * i)));
  // The whole of mem goes in, including the row padding and the slack bytes around data, so a
  // write outside the image changes the bytes.
  for (const Plane* p : planes) v.insert(v.end(), p->mem.begin(), p->mem.end());
  return v;
}

using R = std::mt19937;

// The destination grows one axis and shrinks the other. For w = 10 and h = 9, dw = 16 and dh = 7.
// The mode is drawn from 0 to 15, and the status the export returns for each such value is part of
// the output.
PixelCase Resize(const char* name, int bpp,
                 int32_t (*fn)(const uint8_t*, int32_t, int32_t, int32_t, uint8_t*, int32_t, int32_t, int32_t,
                               int32_t)) {
  return {name, [=](R& rng, int w, int h) {
            const int dw = w * 3 / 2 + 1, dh = h * 2 / 3 + 1, mode = static_cast<int>(rng() % 16);
            // The source is made before the destination. Each Plane consumes draws, so swapping
            // the two would change every later value.
            Plane s(w * bpp, h, rng), d(dw * bpp, dh, rng);
            return Out(fn(s.data, s.step, w, h, d.data, d.step, dw, dh, mode), {&d});
          }};
}

// Source of w x h pixels of `in` bytes to destination of `out` bytes.
PixelCase Packed(const char* name, int in, int out,
                 int32_t (*fn)(const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t)) {
  // Source and destination have the same w x h pixels and differ only in bytes per pixel, e.g. 4
  // in and 3 out for RGB32ToRGB888.
  return {name, [=](R& rng, int w, int h) {
            Plane s(w * in, h, rng), d(w * out, h, rng);
            return Out(fn(s.data, s.step, d.data, d.step, w, h), {&d});
          }};
}

PixelCase Rotate(const char* name, bool quarter,
                 int32_t (*fn)(const uint8_t*, int32_t, int32_t, int32_t, uint8_t*, int32_t)) {
  return {name, [=](R& rng, int w, int h) {
            // A quarter turn swaps the axes. For w = 5 and h = 3 the destination is 3 pixels (9
            // bytes) wide and 5 rows high, while the half turn keeps 5 x 3.
            Plane s(w * 3, h, rng), d((quarter ? h : w) * 3, quarter ? w : h, rng);
            return Out(fn(s.data, s.step, w, h, d.data, d.step), {&d});
          }};
}

using ToI420 = int32_t (*)(const uint8_t*, int32_t, uint8_t*, int32_t, uint8_t*, int32_t, uint8_t*, int32_t, int32_t,
                           int32_t);
PixelCase ToPlanar420(const char* name, int bpp, ToI420 fn) {
  return {name, [=](R& rng, int w, int h) {
            // The chroma planes use integer halves: w = 7 and h = 5 give 3 x 2 planes.
            Plane s(w * bpp, h, rng), y(w, h, rng), u(w / 2, h / 2, rng), v(w / 2, h / 2, rng);
            return Out(fn(s.data, s.step, y.data, y.step, u.data, u.step, v.data, v.step, w, h), {&y, &u, &v});
          }};
}

using Yuy2ToRgb = int32_t (*)(const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t);
using Yuy2ToRgba = int32_t (*)(const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t, int32_t);
using I420ToRgb = int32_t (*)(const uint8_t*, int32_t, const uint8_t*, int32_t, const uint8_t*, int32_t, uint8_t*,
                              int32_t, int32_t, int32_t);
using I420ToRgba = int32_t (*)(const uint8_t*, int32_t, const uint8_t*, int32_t, const uint8_t*, int32_t, uint8_t*,
                               int32_t, int32_t, int32_t, int32_t);

PixelCase FromYuy2(const char* name, Yuy2ToRgb f3, Yuy2ToRgba f4) {
  return {name, [=](R& rng, int w, int h) {
            // Exactly one of f3 and f4 is passed, and which one it is sets the destination to 3 or
            // 4 bytes per pixel.
            const int bpp = f3 ? 3 : 4;
            Plane s(w * 2, h, rng), d(w * bpp, h, rng);
            const int st = f3 ? f3(s.data, s.step, d.data, d.step, w, h)
                              : f4(s.data, s.step, d.data, d.step, w, h, static_cast<int>(rng()));
            return Out(st, {&d});
          }};
}

// Chroma planes of (w >> sx) by (h >> sy).
PixelCase FromPlanar(const char* name, int sx, int sy, I420ToRgb f3, I420ToRgba f4) {
  return {name, [=](R& rng, int w, int h) {
            const int bpp = f3 ? 3 : 4;
            // For 4:2:2 the callers pass sx = 1 and sy = 0, giving chroma of w >> 1 by h. For
            // 4:2:0 they pass 1 and 1, so w = 7 and h = 5 give 3 x 2.
            Plane y(w, h, rng), u(w >> sx, h >> sy, rng), v(w >> sx, h >> sy, rng), d(w * bpp, h, rng);
            const int st =
                f3 ? f3(y.data, y.step, u.data, u.step, v.data, v.step, d.data, d.step, w, h)
                   : f4(y.data, y.step, u.data, u.step, v.data, v.step, d.data, d.step, w, h, static_cast<int>(rng()));
            return Out(st, {&d});
          }};
}

using Down = int32_t (*)(const uint8_t*, int32_t, const uint8_t*, int32_t, const uint8_t*, int32_t, uint8_t*, int32_t,
                         uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t);
PixelCase Down444(const char* name, int sy, Down fn) {
  return {name, [=](R& rng, int w, int h) {
            // The destination chroma is always w / 2 wide, and h >> sy rows: sy = 1 halves the
            // height (4:2:0) and sy = 0 keeps it (4:2:2).
            Plane y(w, h, rng), u(w, h, rng), v(w, h, rng), dy(w, h, rng), du(w / 2, h >> sy, rng),
                dv(w / 2, h >> sy, rng);
            const int st = fn(y.data, y.step, u.data, u.step, v.data, v.step, dy.data, dy.step, du.data, du.step,
                              dv.data, dv.step, w, h);
            return Out(st, {&dy, &du, &dv});
          }};
}

// The list order is the order of the cases, and each name is the name of the export it calls.
std::vector<PixelCase> Build() {
  std::vector<PixelCase> c;
  c.push_back(Resize("ResizeC1", 1, ResizeC1));
  c.push_back(Resize("ResizeC3", 3, ResizeC3));
  c.push_back(Resize("ResizeAC4", 4, ResizeAC4));
  c.push_back({"ResizeP3", [](R& rng, int w, int h) {
                 // For w = 10 and h = 8 this gives dw = 8 and dh = 13. The mode is drawn from 0 to
                 // 7.
                 const int dw = w / 2 + 3, dh = h * 3 / 2 + 1, mode = static_cast<int>(rng() % 8);
                 Plane s0(w, h, rng), s1(w, h, rng), s2(w, h, rng), d0(dw, dh, rng), d1(dw, dh, rng), d2(dw, dh, rng);
                 // One step for the three planes: the largest.
                 const int ss = std::max({s0.step, s1.step, s2.step}), ds = std::max({d0.step, d1.step, d2.step});
                 // Each plane is given the shared step as its row width, so its own step is at
                 // least that wide and the export can walk every plane with ss or ds.
                 Plane t0(ss, h, rng), t1(ss, h, rng), t2(ss, h, rng), e0(ds, dh, rng), e1(ds, dh, rng),
                     e2(ds, dh, rng);
                 const int st =
                     ResizeP3(t0.data, t1.data, t2.data, ss, w, h, e0.data, e1.data, e2.data, ds, dw, dh, mode);
                 return Out(st, {&e0, &e1, &e2});
               }});
  c.push_back({"MirrorRGB888", [](R& rng, int w, int h) {
                 // The export mirrors b in place, so the one plane is both input and output.
                 Plane b(w * 3, h, rng);
                 return Out(MirrorRGB888(b.data, b.step, w, h, static_cast<int>(rng() % 8)), {&b});
               }});
  c.push_back({"MirrorRGB32", [](R& rng, int w, int h) {
                 Plane b(w * 4, h, rng);
                 return Out(MirrorRGB32(b.data, b.step, w, h, static_cast<int>(rng() % 8)), {&b});
               }});
  c.push_back({"WarpRGB888", [](R& rng, int w, int h) {
                 const int dw = w + 5, dh = h + 4;
                 Plane s(w * 3, h, rng), d(dw * 3, dh, rng);
                 // The corners of a quadrilateral, as x,y pairs, lie near the destination corners
                 // (1,2), (dw-1,0), (dw-2,dh-1), (0,dh-2).
                 int32_t q[8] = {1, 2, dw - 1, 0, dw - 2, dh - 1, 0, dh - 2};
                 // Each coordinate moves by -1, 0 or +1.
                 for (int& v : q) v += static_cast<int>(rng() % 3) - 1;
                 return Out(WarpRGB888(s.data, s.step, w, h, d.data, d.step, dw, dh, q), {&d});
               }});
  c.push_back(Rotate("RotateRight90RGB888", true, RotateRight90RGB888));
  c.push_back(Rotate("RotateLeft90RGB888", true, RotateLeft90RGB888));
  c.push_back(Rotate("Rotate180RGB888", false, Rotate180RGB888));
  c.push_back(Packed("RGB32ToRGB888", 4, 3, RGB32ToRGB888));
  c.push_back(Packed("RGB888ToRGB32", 3, 4, RGB888ToRGB32));
  c.push_back(Packed("BGR32ToRGB888", 4, 3, BGR32ToRGB888));
  c.push_back({"BGR888ToRGB888", [](R& rng, int w, int h) {
                 // The conversion runs in place on b.
                 Plane b(w * 3, h, rng);
                 return Out(BGR888ToRGB888(b.data, b.step, w, h), {&b});
               }});
  c.push_back({"SwapC4ToC3", [](R& rng, int w, int h) {
                 Plane s(w * 4, h, rng), d(w * 3, h, rng);
                 // Each entry lies in 0..3, and entries can repeat.
                 const int32_t order[3] = {static_cast<int32_t>(rng() % 4), static_cast<int32_t>(rng() % 4),
                                           static_cast<int32_t>(rng() % 4)};
                 return Out(SwapC4ToC3(s.data, s.step, d.data, d.step, w, h, order), {&d});
               }});
  c.push_back(ToPlanar420("RGB888ToYCbCr420Planar", 3, RGB888ToYCbCr420Planar));
  c.push_back(ToPlanar420("RGB32ToYCbCr420Planar", 4, RGB32ToYCbCr420Planar));
  c.push_back({"RGBToNV12", [](R& rng, int w, int h) {
                 // The interleaved chroma row is w rounded down to even: 6 bytes for w = 7, with h
                 // / 2 rows.
                 Plane s(w * 3, h, rng), y(w, h, rng), uv(w & ~1, h / 2, rng);
                 return Out(RGBToNV12(s.data, s.step, y.data, y.step, uv.data, uv.step, w, h), {&y, &uv});
               }});
  c.push_back({"YCbCr420PlanarToSemiPlanar", [](R& rng, int w, int h) {
                 // The semi-planar chroma holds Cb,Cr pairs, w bytes wide over h / 2 rows.
                 Plane y(w, h, rng), u(w / 2, h / 2, rng), v(w / 2, h / 2, rng), dy(w, h, rng), duv(w, h / 2, rng);
                 return Out(YCbCr420PlanarToSemiPlanar(y.data, y.step, u.data, u.step, v.data, v.step, dy.data, dy.step,
                                                       duv.data, duv.step, w, h),
                            {&dy, &duv});
               }});
  c.push_back({"YCbCr420SemiPlanarToPlanar", [](R& rng, int w, int h) {
                 Plane y(w, h, rng), uv(w, h / 2, rng), dy(w, h, rng), du(w / 2, h / 2, rng), dv(w / 2, h / 2, rng);
                 return Out(YCbCr420SemiPlanarToPlanar(y.data, y.step, uv.data, uv.step, dy.data, dy.step, du.data,
                                                       du.step, dv.data, dv.step, w, h),
                            {&dy, &du, &dv});
               }});
  c.push_back({"YCbCr422PlanarToInterleaved", [](R& rng, int w, int h) {
                 // The 4:2:2 chroma is half width at full height, and the interleaved form takes 2
                 // bytes per pixel.
                 Plane y(w, h, rng), u(w / 2, h, rng), v(w / 2, h, rng), d(w * 2, h, rng);
                 return Out(
                     YCbCr422PlanarToInterleaved(y.data, y.step, u.data, u.step, v.data, v.step, d.data, d.step, w, h),
                     {&d});
               }});
  c.push_back({"YCbCr422InterleavedToPlanar", [](R& rng, int w, int h) {
                 Plane s(w * 2, h, rng), y(w, h, rng), u(w / 2, h, rng), v(w / 2, h, rng);
                 return Out(
                     YCbCr422InterleavedToPlanar(s.data, s.step, y.data, y.step, u.data, u.step, v.data, v.step, w, h),
                     {&y, &u, &v});
               }});
  c.push_back(
      {"RGB888ToYCbCr444PlanarJPEG", [](R& rng, int w, int h) {
         Plane s(w * 3, h, rng), y(w, h, rng);
         // The export takes the single step y.step for all three planes, so u and v are made with
         // rows that wide.
         Plane u(y.step, h, rng), v(y.step, h, rng);
         return Out(RGB888ToYCbCr444PlanarJPEG(s.data, s.step, y.data, u.data, v.data, y.step, w, h), {&y, &u, &v});
       }});
  c.push_back({"YCbCr444PlanarToRGB888JPEG", [](R& rng, int w, int h) {
                 Plane y(w, h, rng);
                 // The planes get the same shared-step layout as in the case above, with y.step
                 // serving y, u and v.
                 Plane u(y.step, h, rng), v(y.step, h, rng), d(w * 3, h, rng);
                 return Out(YCbCr444PlanarToRGB888JPEG(y.data, u.data, v.data, y.step, d.data, d.step, w, h), {&d});
               }});
  c.push_back(FromPlanar("YCbCr422PlanarToRGB888JPEG", 1, 0, YCbCr422PlanarToRGB888JPEG, nullptr));
  c.push_back(FromPlanar("YCbCr420PlanarToRGB888JPEG", 1, 1, YCbCr420PlanarToRGB888JPEG, nullptr));
  c.push_back({"YCbCr400PlanarToRGB888JPEG", [](R& rng, int w, int h) {
                 Plane y(w, h, rng), d(w * 3, h, rng);
                 return Out(YCbCr400PlanarToRGB888JPEG(y.data, y.step, d.data, d.step, w, h), {&d});
               }});
  c.push_back({"SampleUpH2V1JPEG", [](R& rng, int w, int h) {
                 // H2V1 doubles only the width.
                 Plane s(w, h, rng), d(2 * w, h, rng);
                 return Out(SampleUpH2V1JPEG(s.data, s.step, w, h, d.data, d.step), {&d});
               }});
  c.push_back({"SampleUpH2V2JPEG", [](R& rng, int w, int h) {
                 // H2V2 doubles both axes.
                 Plane s(w, h, rng), d(2 * w, 2 * h, rng);
                 return Out(SampleUpH2V2JPEG(s.data, s.step, w, h, d.data, d.step), {&d});
               }});
  // A null f4 makes this case write 3-byte pixels, and a null f3 makes it write 4-byte pixels.
  c.push_back(FromYuy2("YCbCr422InterleavedToRGB888_BT601", YCbCr422InterleavedToRGB888_BT601, nullptr));
  c.push_back(FromYuy2("YCbCr422InterleavedToRGB32_BT601", nullptr, YCbCr422InterleavedToRGB32_BT601));
  c.push_back(FromYuy2("YCbCr422InterleavedToRGB888_BT709", YCbCr422InterleavedToRGB888_BT709, nullptr));
  c.push_back(FromYuy2("YCbCr422InterleavedToRGB32_BT709", nullptr, YCbCr422InterleavedToRGB32_BT709));
  c.push_back(FromPlanar("YCbCr420PlanerToRGB888_BT601", 1, 1, YCbCr420PlanerToRGB888_BT601, nullptr));
  c.push_back(FromPlanar("YCbCr420PlanerToRGB32_BT601", 1, 1, nullptr, YCbCr420PlanerToRGB32_BT601));
  c.push_back(FromPlanar("YCbCr420PlanerToRGB888_BT709", 1, 1, YCbCr420PlanerToRGB888_BT709, nullptr));
  c.push_back(FromPlanar("YCbCr420PlanerToRGB32_BT709", 1, 1, nullptr, YCbCr420PlanerToRGB32_BT709));
  c.push_back(Down444("YCbCr444PlanarTo420Planar", 1, YCbCr444PlanarTo420Planar));
  c.push_back(Down444("YCbCr444PlanarTo422Planar", 0, YCbCr444PlanarTo422Planar));
  c.push_back(Packed("FastCopyC1", 1, 1, FastCopyC1));
  c.push_back(Packed("FastCopyRGB32", 4, 4, FastCopyRGB32));
  c.push_back(Packed("FastCopyRGB888", 3, 3, FastCopyRGB888));
  c.push_back({"FastCopyConstBorderRGB888", [](R& rng, int w, int h) {
                 // The top border is 0..3 rows and the left border is 0..4 pixels.
                 const int top = static_cast<int>(rng() % 4), left = static_cast<int>(rng() % 5);
                 // Right and bottom each grow by a further 0..2. For w = 4, left = 2 and 1 extra,
                 // dw = 7.
                 const int dw = w + left + static_cast<int>(rng() % 3), dh = h + top + static_cast<int>(rng() % 3);
                 Plane s(w * 3, h, rng), d(dw * 3, dh, rng);
                 // The three trailing arguments are fresh draws, taken after both planes are made.
                 return Out(FastCopyConstBorderRGB888(s.data, s.step, d.data, d.step, w, h, dw, dh, top, left,
                                                      static_cast<int>(rng()), static_cast<int>(rng()),
                                                      static_cast<int>(rng())),
                            {&d});
               }});
  c.push_back({"FastCopy", [](R& rng, int w, int h) {
                 // The w*h bytes form a single row, so the copy has no step.
                 Plane s(w * h, 1, rng), d(w * h, 1, rng);
                 return Out(FastCopy(s.data, d.data, w * h), {&d});
               }});
  c.push_back({"FastSetRGB888", [](R& rng, int w, int h) {
                 Plane d(w * 3, h, rng);
                 // Three random values come first, then the destination.
                 return Out(FastSetRGB888(static_cast<int>(rng()), static_cast<int>(rng()), static_cast<int>(rng()),
                                          d.data, d.step, w, h),
                            {&d});
               }});
  c.push_back({"FastSetRGB32", [](R& rng, int w, int h) {
                 Plane d(w * 4, h, rng);
                 return Out(FastSetRGB32(static_cast<int>(rng()), static_cast<int>(rng()), static_cast<int>(rng()),
                                         d.data, d.step, w, h),
                            {&d});
               }});
  c.push_back({"FastSet", [](R& rng, int w, int h) {
                 Plane d(w * h, 1, rng);
                 // The plane is a single row of w*h bytes, like FastCopy's.
                 return Out(FastSet(static_cast<int>(rng()), d.data, w * h), {&d});
               }});
  c.push_back({"FastSetC4", [](R& rng, int w, int h) {
                 Plane d(w * 4, h, rng);
                 // Four random values come before the destination.
                 return Out(FastSetC4(static_cast<int>(rng()), static_cast<int>(rng()), static_cast<int>(rng()),
                                      static_cast<int>(rng()), d.data, d.step, w, h),
                            {&d});
               }});
  return c;
}

}  // namespace

const std::vector<PixelCase>& AllPixelCases() {
  // The function-local static is built on the first call, and C++ makes that first build happen
  // once even across threads. Later calls return the same list.
  static const std::vector<PixelCase> cases = Build();
  return cases;
}

}  // namespace pixolt_test
