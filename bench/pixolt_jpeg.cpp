// Pixolt's JPEG codec against libjpeg-turbo on 4:2:0 pictures: encode from
// planes (one thread and row threads) against tjCompressFromYUVPlanes, decode
// to planes (one thread, two threads, row threads) against
// tjDecompressToYUVPlanes on one thread. Prints times and the ratios
// (libjpeg-turbo's time over ours: above 1 means we are faster).
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

#include "pixolt/Pixolt.h"
#include "pixolt/jpeg/JpegDecoder.h"
#include "pixolt/jpeg/JpegEncoder.h"
#include "pixolt/jpeg/JpegKernelSet.h"
#include "pixolt/primitives/waterfall.h"

namespace {

// Three packed planes of one 4:2:0 picture with no row padding: y holds w*h samples, cb and cr
// hold (w/2)*(h/2) each, so 1920x1080 gives two 960x540 chroma planes.
struct Picture {
  int w, h;
  std::vector<uint8_t> y, cb, cr;
};

// Photograph-like planes: shading, edges, texture and a little noise.
Picture MakePicture(int w, int h) {
  Picture p{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h),
            std::vector<uint8_t>(static_cast<size_t>(w / 2) * (h / 2)),
            std::vector<uint8_t>(static_cast<size_t>(w / 2) * (h / 2))};
  // One generator state shared by every call of scene, so the noise depends on call order (all
  // luma in raster order, then cb and cr alternating per sample); the fixed seed makes every run
  // build the same picture.
  uint32_t rng = 1;
  auto scene = [&](int x, int y, int k) {
    // k shifts the frequencies and phase, so luma, cb and cr (k = 0, 1, 2) get different shading
    // from the same formula.
    double v = 120 + 50 * std::sin(x * (0.011 + 0.002 * k)) * std::cos(y * (0.015 - 0.003 * k)) +
               25 * std::sin((x + y) * 0.004 + k);
    // Cells of 37x29 pixels where (x/37 + y/29) % 5 == 0 get a brighter rippled patch, which puts
    // hard edges into the picture.
    if (((x / 37) + (y / 29)) % 5 == 0) v += 30 + 12 * std::sin(x * 0.7 + y * 0.45);
    rng = rng * 1664525u + 1013904223u;
    // The top byte of the state taken mod 7, minus 3, adds noise in [-3, 3].
    v += static_cast<double>((rng >> 24) % 7) - 3;
    // Clamped before narrowing, so for example v = 262.4 becomes 255 rather than wrapping.
    return static_cast<uint8_t>(std::min(255.0, std::max(0.0, v)));
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.y[static_cast<size_t>(y) * w + x] = scene(x, y, 0);
  for (int y = 0; y < h / 2; ++y)
    for (int x = 0; x < w / 2; ++x) {
      // Chroma is sampled at even luma coordinates and its distance from 128 is scaled by 0.4; for
      // example scene = 200 gives 128 + 72 * 0.4 = 156.8, stored as 156.
      p.cb[static_cast<size_t>(y) * (w / 2) + x] = static_cast<uint8_t>(128 + (scene(2 * x, 2 * y, 1) - 128) * 0.4);
      p.cr[static_cast<size_t>(y) * (w / 2) + x] = static_cast<uint8_t>(128 + (scene(2 * x, 2 * y, 2) - 128) * 0.4);
    }
  return p;
}

// Processor time used by the calling thread only, in milliseconds; time spent descheduled and work
// on other threads are not counted.
double ThreadCpuMs() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Median time of one call in milliseconds over enough runs to fill ~0.6 s:
// processor time of the calling thread for work that stays on it (steady on
// a busy machine), wall time for work spread over threads.
double TimeMs(const std::function<void()>& f, bool wall = false) {
  using clock = std::chrono::steady_clock;
  // The first call is not recorded, so first-touch page faults and cold caches stay out of the
  // median.
  f();  // warm-up
  std::vector<double> runs;
  const auto start = clock::now();
  // At least 5 runs, then more until 0.6 s of wall time has passed or 200 runs exist; a 2 ms call
  // stops at the 200 cap, while a 200 ms call stops after the 5th run.
  while (runs.size() < 5 || (std::chrono::duration<double>(clock::now() - start).count() < 0.6 && runs.size() < 200)) {
    const auto t0 = clock::now();
    // Both clocks are read on every run, and `wall` picks which difference is kept.
    const double c0 = ThreadCpuMs();
    f();
    runs.push_back(wall ? std::chrono::duration<double, std::milli>(clock::now() - t0).count() : ThreadCpuMs() - c0);
  }
  std::sort(runs.begin(), runs.end());
  // For an even count this takes the upper middle value, for example index 100 of 200 runs.
  return runs[runs.size() / 2];
}

}  // namespace

int main() {
  ImgLibInitStatic();  // the builds for this processor
  // The same count sets our encoder's threads for the "enc Nt" column and the decoder's for "dec
  // Nt".
  const int processors = pixolt::jpeg::ProcessorCount();
  std::printf(
      "Pixolt JPEG vs libjpeg-turbo, 4:2:0, %d processors; ratio = turbo time / our time.\n"
      "One-thread columns are processor time of the calling thread, threaded columns (Nt, 2t) wall time.\n"
      "Our streams restart at every MCU row: dec 2t and dec Nt decode rows on 2 and N threads.\n"
      "tj acc: accurate integer DCT (the arithmetic we share), tj fast: TurboJPEG's default fast DCT.\n\n",
      processors);
  std::printf("%-10s %3s | %9s %9s %9s %9s | %7s %7s %7s | %9s %9s %9s %9s | %6s %6s %6s\n", "size", "q", "enc 1t",
              "enc Nt", "tj acc", "tj fast", "1t/acc", "Nt/acc", "1t/fst", "dec 1t", "dec 2t", "dec Nt", "tj dec", "1t",
              "2t", "Nt");
  // One compressor and one decompressor handle are reused for every size and quality and are
  // destroyed at the end.
  tjhandle tjc = tjInitCompress(), tjd = tjInitDecompress();
  const int sizes[2][2] = {{1920, 1080}, {3840, 2160}};
  for (const auto& size : sizes) {
    const int w = size[0], h = size[1];
    Picture pic = MakePicture(w, h);
    // Our encoder reads the whole 16-pixel grid: give it padded copies.
    const int w16 = (w + 15) & ~15, h16 = (h + 15) & ~15;
    std::vector<uint8_t> py(static_cast<size_t>(w16) * h16), pcb(static_cast<size_t>(w16 / 2) * (h16 / 2)),
        pcr(pcb.size());
    // Padding repeats the last column and row, so rows 1080 to 1087 copy row 1079.
    for (int y = 0; y < h16; ++y)
      for (int x = 0; x < w16; ++x)
        py[static_cast<size_t>(y) * w16 + x] = pic.y[static_cast<size_t>(std::min(y, h - 1)) * w + std::min(x, w - 1)];
    for (int y = 0; y < h16 / 2; ++y)
      for (int x = 0; x < w16 / 2; ++x) {
        // Chroma is padded the same way: with h = 1080, rows 540 to 543 copy row 539.
        const size_t s = static_cast<size_t>(std::min(y, h / 2 - 1)) * (w / 2) + std::min(x, w / 2 - 1);
        pcb[static_cast<size_t>(y) * (w16 / 2) + x] = pic.cb[s];
        pcr[static_cast<size_t>(y) * (w16 / 2) + x] = pic.cr[s];
      }
    for (int quality : {75, 90}) {
      void* enc = nullptr;
      // Set up with the visible size; the padded planes reach it only through the w16 strides at
      // each encode. A failure ends the program with status 1.
      if (JpegEncInit(&enc, w, h, 1, quality) != 0) return 1;
      auto* ctx = static_cast<pixolt::jpeg::EncoderContext*>(enc);
      // Three bytes per padded pixel; the capacity is passed to every encode as its last argument.
      std::vector<uint8_t> out(static_cast<size_t>(w16) * h16 * 3);
      int length = 0;
      auto encode = [&] {
        // Every run encodes the same input, so `length` from the last run is the stream length
        // used below.
        length = JpegEncEncodeYCbCr420Planar(enc, py.data(), w16, pcb.data(), w16 / 2, pcr.data(), w16 / 2, out.data(),
                                             static_cast<int>(out.size()));
      };
      // The same context serves both timings; the processor count set just before each TimeMs call
      // decides how many threads that run uses.
      pixolt::jpeg::EncoderSetProcessorCount(ctx, 1);
      const double enc1 = TimeMs(encode);
      pixolt::jpeg::EncoderSetProcessorCount(ctx, processors);
      const double encN = TimeMs(encode, true);
      // Cuts the buffer down to the stream itself, so both decoders below get exactly the encoded
      // bytes.
      out.resize(length);

      // TurboJPEG encodes the unpadded planes with their own strides; only our encoder gets the
      // padded copies.
      const unsigned char* planes[3] = {pic.y.data(), pic.cb.data(), pic.cr.data()};
      const int strides[3] = {w, w / 2, w / 2};
      // tjBufSize gives TurboJPEG's largest possible output for this size. With TJFLAG_NOREALLOC
      // it writes into this buffer and does not allocate, which keeps allocation out of the
      // timing.
      std::vector<unsigned char> tjOut(tjBufSize(w, h, TJSAMP_420));
      auto tjEncode = [&](int flags) {
        unsigned char* buf = tjOut.data();
        // Reset on every call because the compress call overwrites `size` with the length of the
        // stream it wrote.
        unsigned long size = tjOut.size();
        tjCompressFromYUVPlanes(tjc, planes, w, strides, h, TJSAMP_420, &buf, &size, quality, flags | TJFLAG_NOREALLOC);
      };
      const double tjAcc = TimeMs([&] { tjEncode(TJFLAG_ACCURATEDCT); });
      const double tjFast = TimeMs([&] { tjEncode(0); });

      void* dec = nullptr;
      JpegDecInit(&dec);
      auto* dctx = static_cast<pixolt::jpeg::DecoderContext*>(dec);
      // Both decoders read our stream, so the decode columns compare the same bits.
      const PixoltJpegInput in{out.data(), length};
      auto decode = [&] {
        PixoltJpegOutput o{};
        JpegDecDecode(dec, &in, &o);
      };
      // The thread count is written straight into the decoder context before each timing; the 2t
      // and Nt runs use wall time.
      dctx->processorCount = 1;
      const double dec1 = TimeMs(decode);
      dctx->processorCount = 2;
      const double dec2 = TimeMs(decode, true);
      dctx->processorCount = processors;
      const double decN = TimeMs(decode, true);
      std::vector<unsigned char> dy(static_cast<size_t>(w) * h), dcb(static_cast<size_t>(w / 2) * (h / 2)),
          dcr(dcb.size());
      unsigned char* dplanes[3] = {dy.data(), dcb.data(), dcr.data()};
      int dstrides[3] = {w, w / 2, w / 2};
      const double tjDec = TimeMs([&] {
        // Flags 0 and the one shared handle: this is TurboJPEG's one-thread decode, timed in
        // processor time like "dec 1t".
        tjDecompressToYUVPlanes(tjd, out.data(), static_cast<unsigned long>(length), dplanes, w, dstrides, h, 0);
      });
      JpegDecRelease(dec);
      JpegEncRelease(enc);
      char label[32];
      std::snprintf(label, sizeof label, "%dx%d", w, h);
      // Each ratio is TurboJPEG's time over ours; for example tjAcc = 20 ms and enc1 = 10 ms print
      // 2.00.
      std::printf(
          "%-10s %3d | %7.2fms %7.2fms %7.2fms %7.2fms | %7.2f %7.2f %7.2f | %7.2fms %7.2fms %7.2fms %7.2fms | "
          "%6.2f %6.2f %6.2f\n",
          label, quality, enc1, encN, tjAcc, tjFast, tjAcc / enc1, tjAcc / encN, tjFast / enc1, dec1, dec2, decN, tjDec,
          tjDec / dec1, tjDec / dec2, tjDec / decN);
    }
  }
  // Encoding blue-green-red pixels: our colour conversion against libjpeg-turbo's.
  std::printf("\n%-10s %3s | %9s %9s | %7s\n", "BGR 4:2:0", "q", "enc 1t", "tj acc", "1t/acc");
  for (const auto& size : sizes) {
    const int w = size[0], h = size[1];
    const Picture pic = MakePicture(w, h);
    // Our encoder reads the whole 16-pixel grid: a padded picture, BGR from the luma with tinted channels.
    const int w16 = (w + 15) & ~15, h16 = (h + 15) & ~15;
    // Interleaved three bytes per pixel over the padded 16-pixel grid.
    std::vector<uint8_t> bgr(static_cast<size_t>(w16) * h16 * 3);
    for (int y = 0; y < h16; ++y)
      for (int x = 0; x < w16; ++x) {
        const int sx = std::min(x, w - 1), sy = std::min(y, h - 1);
        const int l = pic.y[static_cast<size_t>(sy) * w + sx];
        // The tint comes from cb at half the clamped coordinates, centred on zero.
        const int c = pic.cb[static_cast<size_t>(sy / 2) * (w / 2) + std::min(sx / 2, w / 2 - 1)] - 128;
        uint8_t* p = &bgr[(static_cast<size_t>(y) * w16 + x) * 3];
        // Blue = l + 2c, green = l - c/2, red = l - c; for example l = 100 and c = 10 give 120, 95
        // and 90.
        p[0] = static_cast<uint8_t>(std::clamp(l + 2 * c, 0, 255));
        p[1] = static_cast<uint8_t>(std::clamp(l - c / 2, 0, 255));
        p[2] = static_cast<uint8_t>(std::clamp(l - c, 0, 255));
      }
    for (int quality : {75, 90}) {
      void* enc = nullptr;
      if (JpegEncInit(&enc, w, h, 1, quality) != 0) return 1;
      // This table times only one thread, against TurboJPEG's one-thread encode.
      pixolt::jpeg::EncoderSetProcessorCount(static_cast<pixolt::jpeg::EncoderContext*>(enc), 1);
      std::vector<uint8_t> out(bgr.size() + 4096);
      const double ours =
          TimeMs([&] { JpegEncEncodeRGB888(enc, bgr.data(), w16 * 3, out.data(), static_cast<int>(out.size())); });
      std::vector<unsigned char> tjOut(tjBufSize(w, h, TJSAMP_420));
      const double tj = TimeMs([&] {
        unsigned char* buf = tjOut.data();
        unsigned long n = tjOut.size();
        // TJPF_BGR gives TurboJPEG the byte order the buffer was filled in, and the accurate DCT
        // matches the "tj acc" column above.
        tjCompress2(tjc, bgr.data(), w, w16 * 3, h, TJPF_BGR, &buf, &n, TJSAMP_420, quality,
                    TJFLAG_ACCURATEDCT | TJFLAG_NOREALLOC);
      });
      JpegEncRelease(enc);
      char label[32];
      std::snprintf(label, sizeof label, "%dx%d", w, h);
      std::printf("%-10s %3d | %7.2fms %7.2fms | %7.2f\n", label, quality, ours, tj, tj / ours);
    }
  }
  tjDestroy(tjc);
  tjDestroy(tjd);
  return 0;
}
