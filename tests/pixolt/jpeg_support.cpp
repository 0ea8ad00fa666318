/*
 * Builds repeatable photo-like test pictures from one procedural scene, turns them into PNM text,
 * and wraps libjpeg-turbo for 4:2:0 encoding and raw-plane decoding. Both wrappers send library
 * errors through ErrorManager: its error_exit hook formats the message and longjmps back to a
 * setjmp placed before any library call, where the object is destroyed and false returned.
 * Warnings are counted, and only the first one's text is kept. Helpers also split a stream at its
 * restart markers, run a body in a forked child that cannot start threads, and measure PSNR.
 */
#include "jpeg_support.h"

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>

#include <jpeglib.h>

namespace jpegtest {

namespace {

uint8_t Clamp(double v) { return static_cast<uint8_t>(std::lround(std::min(255.0, std::max(0.0, v)))); }

// One natural-looking field; `k` picks a variant of the scene.
double Scene(int x, int y, int seed, int k, uint32_t* rng) {
  // The seed shifts the field's origin, so each seed gives a shifted copy of the same shapes.
  const double fx = x + 17.0 * seed, fy = y + 11.0 * seed;
  double v = 120 + 50 * std::sin(fx * (0.011 + 0.002 * k)) * std::cos(fy * (0.015 - 0.003 * k));
  v += 25 * std::sin((fx + fy) * 0.004 + k);
  // A soft-edged disc and a hard-edged block with texture inside.
  const double dx = x - 0.3 * (x + y + 40) - 20, dy = y - 0.5 * (y + 30);
  const double d = std::sqrt(dx * dx + dy * dy);
  // Disc weight is 1 for d up to 37, 0 from 40, and linear between, giving a three-pixel soft
  // edge; variant 1 darkens the disc instead.
  v += 45 * std::max(0.0, std::min(1.0, (40.0 - d) / 3.0)) * (k == 1 ? -1 : 1);
  // Cells of 37x29 pixels; one diagonal in five is raised by 30 (lowered by 35 for variant 2),
  // with texture on top.
  if (((x / 37) + (y / 29) + seed) % 5 == 0) v += (k == 2 ? -35 : 30) + 12 * std::sin(x * 0.7 + y * 0.45);
  *rng = *rng * 1664525u + 1013904223u;
  v += static_cast<double>((*rng >> 24) % 7) - 3;  // sensor noise
  return v;
}

// pub is the first member, so the jpeg_error_mgr pointer libjpeg holds can be cast back to the
// whole struct.
struct ErrorManager {
  jpeg_error_mgr pub;
  jmp_buf jump;
  int warnings;
  char message[JMSG_LENGTH_MAX];
};

// Never returns to libjpeg; control resumes at the caller's setjmp with the message filled in.
void ErrorExit(j_common_ptr c) {
  auto* e = reinterpret_cast<ErrorManager*>(c->err);
  (*c->err->format_message)(c, e->message);
  longjmp(e->jump, 1);
}

void EmitMessage(j_common_ptr c, int level) {
  auto* e = reinterpret_cast<ErrorManager*>(c->err);
  // Negative levels are warnings; trace messages (level 0 and up) are ignored, and only the first
  // warning's text is formatted.
  if (level < 0) {
    if (e->warnings++ == 0) (*c->err->format_message)(c, e->message);
  }
}

// Must run before jpeg_create_*, so errors raised during creation are caught too.
void InitErrors(ErrorManager* e) {
  jpeg_std_error(&e->pub);
  e->pub.error_exit = ErrorExit;
  e->pub.emit_message = EmitMessage;
  e->warnings = 0;
  e->message[0] = 0;
}

}  // namespace

Plane NaturalGrey(int width, int height, int seed) {
  Plane p{width, height, width, std::vector<uint8_t>(static_cast<size_t>(width) * height)};
  uint32_t rng = 12345u + seed;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) p.data[static_cast<size_t>(y) * width + x] = Clamp(Scene(x, y, seed, 0, &rng));
  return p;
}

Plane NaturalBGR(int width, int height, int seed) {
  // Channels are interleaved with step 3*width; channel c uses scene variant k = c, so blue, green
  // and red differ.
  Plane p{width, height, 3 * width, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
  uint32_t rng = 777u + seed;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c)
        p.data[static_cast<size_t>(y) * p.step + 3 * x + c] = Clamp(Scene(x, y, seed, c, &rng));
  return p;
}

I420 NaturalI420(int width, int height, int seed) {
  // Rounds up to the 16-pixel grid, e.g. 353 becomes 368.
  const int w16 = (width + 15) & ~15, h16 = (height + 15) & ~15;
  auto fill = [&](int pw, int ph, int gw, int gh, int k) {
    Plane p{gw, gh, gw, std::vector<uint8_t>(static_cast<size_t>(gw) * gh)};
    uint32_t rng = 99u * (k + 1) + seed;
    for (int y = 0; y < gh; ++y)
      for (int x = 0; x < gw; ++x) {
        const int sx = std::min(x, pw - 1), sy = std::min(y, ph - 1);
        // Chroma samples at twice the spacing so they cover the same scene area as luma, and their
        // contrast around 128 is cut to 0.4.
        const double v = Scene(sx * (k ? 2 : 1), sy * (k ? 2 : 1), seed, k, &rng);
        p.data[static_cast<size_t>(y) * gw + x] = Clamp(k ? 128 + (v - 128) * 0.4 : v);
      }
    // Repeat the last real column and row out to the grid, as libjpeg pads.
    for (int y = 0; y < gh; ++y)
      for (int x = pw; x < gw; ++x)
        p.data[static_cast<size_t>(y) * gw + x] = p.data[static_cast<size_t>(y) * gw + pw - 1];
    for (int y = ph; y < gh; ++y)
      memcpy(&p.data[static_cast<size_t>(y) * gw], &p.data[static_cast<size_t>(ph - 1) * gw], gw);
    return p;
  };
  I420 pic;
  pic.y = fill(width, height, w16, h16, 0);
  // Chroma keeps half the size rounded up: width 353 gives 177 real columns on a 184-wide grid.
  pic.cb = fill((width + 1) / 2, (height + 1) / 2, w16 / 2, h16 / 2, 1);
  pic.cr = fill((width + 1) / 2, (height + 1) / 2, w16 / 2, h16 / 2, 2);
  return pic;
}

std::string ToPnm(const Plane& p, bool colour) {
  // P6 stores red, green, blue, so the blue-green-red bytes are written in reverse order below.
  std::string s = (colour ? "P6\n" : "P5\n") + std::to_string(p.width) + " " + std::to_string(p.height) + "\n255\n";
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      if (colour) {
        const uint8_t* px = &p.data[static_cast<size_t>(y) * p.step + 3 * x];
        s += static_cast<char>(px[2]);
        s += static_cast<char>(px[1]);
        s += static_cast<char>(px[0]);
      } else {
        s += static_cast<char>(p.at(x, y));
      }
    }
  return s;
}

namespace {

// libjpeg-turbo 4:2:0 encoding with the accurate integer DCT and one restart
// interval per MCU row, from raw planes (`raw`) or blue-green-red pixels (`bgr`).
bool LibjpegEncode420(const I420* raw, const Plane* bgr, int width, int height, int quality, std::vector<uint8_t>* out,
                      std::string* error) {
  jpeg_compress_struct c;
  ErrorManager err;
  InitErrors(&err);
  c.err = &err.pub;
  unsigned char* mem = nullptr;
  unsigned long memSize = 0;
  // A nonzero return means ErrorExit jumped here; the mem buffer is freed along with the
  // compressor.
  if (setjmp(err.jump)) {
    *error = err.message;
    jpeg_destroy_compress(&c);
    free(mem);
    return false;
  }
  jpeg_create_compress(&c);
  // libjpeg allocates and grows mem as it writes; it is copied out and freed at the end.
  jpeg_mem_dest(&c, &mem, &memSize);
  c.image_width = width;
  c.image_height = height;
  c.input_components = 3;
  c.in_color_space = raw ? JCS_YCbCr : JCS_EXT_BGR;
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, JCS_YCbCr);
  // Luma 2x2 and chroma 1x1 make 4:2:0 with 16x16 MCUs.
  c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = 2;
  c.comp_info[1].h_samp_factor = c.comp_info[1].v_samp_factor = 1;
  c.comp_info[2].h_samp_factor = c.comp_info[2].v_samp_factor = 1;
  jpeg_set_quality(&c, quality, TRUE);
  c.raw_data_in = raw ? TRUE : FALSE;
  c.dct_method = JDCT_ISLOW;
  c.optimize_coding = FALSE;
  // The interval counts MCUs, so one restart per MCU row: width 353 gives 23.
  c.restart_interval = (width + 15) / 16;
  jpeg_start_compress(&c, TRUE);
  JSAMPROW rows[3][16];
  JSAMPARRAY planes[3] = {rows[0], rows[1], rows[2]};
  while (c.next_scanline < c.image_height) {
    const int y0 = static_cast<int>(c.next_scanline);
    if (!raw) {
      JSAMPROW row = const_cast<uint8_t*>(&bgr->data[static_cast<size_t>(y0) * bgr->step]);
      // One scanline per call; the loop follows next_scanline.
      jpeg_write_scanlines(&c, &row, 1);
      continue;
    }
    // Raw input takes a whole MCU row: 16 luma rows and 8 rows of each chroma plane, so y0+15 can
    // pass the picture height; the planes must be padded to the grid, as NaturalI420 does.
    for (int i = 0; i < 16; ++i)
      rows[0][i] = const_cast<uint8_t*>(&raw->y.data[static_cast<size_t>(y0 + i) * raw->y.step]);
    for (int i = 0; i < 8; ++i) {
      rows[1][i] = const_cast<uint8_t*>(&raw->cb.data[static_cast<size_t>(y0 / 2 + i) * raw->cb.step]);
      rows[2][i] = const_cast<uint8_t*>(&raw->cr.data[static_cast<size_t>(y0 / 2 + i) * raw->cr.step]);
    }
    jpeg_write_raw_data(&c, planes, 16);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  out->assign(mem, mem + memSize);
  free(mem);
  return true;
}

}  // namespace

bool LibjpegEncodeRaw420(const I420& pic, int width, int height, int quality, std::vector<uint8_t>* out,
                         std::string* error) {
  return LibjpegEncode420(&pic, nullptr, width, height, quality, out, error);
}

bool LibjpegEncodeBGR(const Plane& bgr, int quality, std::vector<uint8_t>* out, std::string* error) {
  return LibjpegEncode420(nullptr, &bgr, bgr.width, bgr.height, quality, out, error);
}

bool LibjpegDecodeRaw(const uint8_t* data, size_t size, int denominator, RawDecode* out) {
  jpeg_decompress_struct d;
  ErrorManager err;
  InitErrors(&err);
  d.err = &err.pub;
  if (setjmp(err.jump)) {
    out->error = err.message;
    jpeg_destroy_decompress(&d);
    return false;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, data, static_cast<unsigned long>(size));
  jpeg_read_header(&d, TRUE);
  d.raw_data_out = TRUE;
  d.dct_method = JDCT_ISLOW;
  d.scale_num = 1;
  // Scaled decoding changes each component's DCT_scaled_size, which sets the row counts below.
  d.scale_denom = denominator;
  jpeg_start_decompress(&d);
  out->components = d.num_components;
  JSAMPROW rows[3][64];
  JSAMPARRAY planes[3] = {rows[0], rows[1], rows[2]};
  // MCU rows rounded up: output height 288, max_v 2 and scaled size 8 give 18.
  const int mcuRows = static_cast<int>((d.output_height + d.max_v_samp_factor * d.min_DCT_scaled_size - 1) /
                                       (d.max_v_samp_factor * d.min_DCT_scaled_size));
  for (int c = 0; c < d.num_components; ++c) {
    const jpeg_component_info& ci = d.comp_info[c];
    Plane& p = out->plane[c];
    out->dctSize[c] = ci.DCT_scaled_size;
    p.width = static_cast<int>(ci.downsampled_width);
    p.height = static_cast<int>(ci.downsampled_height);
    // The row step adds h_samp_factor blocks beyond width_in_blocks, since raw output fills whole
    // MCU widths.
    p.step = static_cast<int>((ci.width_in_blocks + ci.h_samp_factor) * ci.DCT_scaled_size);
    // One spare MCU row beyond the rounded-up count gives slack for the last call.
    p.data.assign(static_cast<size_t>(p.step) * (mcuRows + 1) * ci.v_samp_factor * ci.DCT_scaled_size, 0);
  }
  const int linesPerCall = d.max_v_samp_factor * d.min_DCT_scaled_size;
  for (int row = 0; d.output_scanline < d.output_height; ++row) {
    for (int c = 0; c < d.num_components; ++c) {
      const jpeg_component_info& ci = d.comp_info[c];
      const int n = ci.v_samp_factor * ci.DCT_scaled_size;
      for (int i = 0; i < n; ++i)
        rows[c][i] = &out->plane[c].data[static_cast<size_t>(row * n + i) * out->plane[c].step];
    }
    // Each call yields one MCU row of every component and advances output_scanline by
    // linesPerCall.
    jpeg_read_raw_data(&d, planes, linesPerCall);
  }
  jpeg_finish_decompress(&d);
  out->warnings = err.warnings;
  // Warnings still return true, but carry the first warning's text.
  if (err.warnings) out->error = err.message;
  jpeg_destroy_decompress(&d);
  return true;
}

std::vector<std::vector<uint8_t>> EntropySegments(const std::vector<uint8_t>& s) {
  std::vector<std::vector<uint8_t>> segments;
  size_t i = 0;
  while (i + 3 < s.size() && !(s[i] == 0xFF && s[i + 1] == 0xDA)) ++i;
  if (i + 3 >= s.size()) return segments;
  // Skips the marker plus the header length, which counts its own two bytes: length 12 moves i by
  // 14.
  i += 2 + ((s[i + 2] << 8) | s[i + 3]);
  segments.emplace_back();
  while (i < s.size()) {
    // FF 00 is a stuffed byte and is kept as data; RST0 to RST7 start a new segment, and any other
    // marker ends the scan.
    if (s[i] == 0xFF && i + 1 < s.size() && s[i + 1] != 0) {
      if (s[i + 1] >= 0xD0 && s[i + 1] <= 0xD7) {
        segments.emplace_back();
        i += 2;
        continue;
      }
      break;  // the end marker
    }
    segments.back().push_back(s[i++]);
  }
  return segments;
}

int RunWithoutThreads(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child < 0) return 100;
  if (child == 0) {
    // Root is not held to RLIMIT_NPROC, so the child first drops to uid and gid 65534; the group
    // goes first, because once setuid succeeds the group can no longer be changed.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(101);
    const rlimit one{1, 1};
    // With one process allowed, starting a thread fails and std::thread throws std::system_error.
    if (setrlimit(RLIMIT_NPROC, &one) != 0) _exit(102);
    try {
      std::thread probe([] {});
      probe.join();
      _exit(103);  // threads still start: the check would prove nothing
    } catch (const std::system_error&) {
    }
    // _exit skips the parent's exit handlers; only the low 8 bits of body's result reach the
    // parent.
    _exit(body());
  }
  int status = 0;
  // A child killed by a signal reports 104.
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 104;
  return WEXITSTATUS(status);
}

double Psnr(const Plane& a, const Plane& b) {
  double sum = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      const double d = static_cast<double>(a.at(x, y)) - b.at(x, y);
      sum += d * d;
    }
  const double mse = sum / (static_cast<double>(a.width) * a.height);
  // Identical planes give 99 dB; an MSE of 1 gives about 48.1 dB.
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace jpegtest
