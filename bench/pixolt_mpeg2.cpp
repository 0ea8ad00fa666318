// MPEG-2 encoding: Pixolt's encoder against FFmpeg's mpeg2video encoder at
// the same GOP, no B pictures and no motion search, on 1920x1080 moving
// content. Both streams are decoded by libavcodec to measure PSNR against
// the source.
// Size: both encoders run at several fixed quantiser codes (FFmpeg with the
// non-linear quantiser scale, as ours uses, and the same code for I and P
// pictures); each of our sizes is compared with FFmpeg's at the same PSNR,
// interpolated on the log of its sizes. Our default pair of codes is also
// compared with FFmpeg at the same pair.
// Speed: our codes 8 against FFmpeg's code of the nearest PSNR, and our
// default pair against FFmpeg at the same pair, with one thread and with
// slice threads. The machine may be shared, so the runs
// of the two encoders alternate and every timing is the best of three; the
// single-threaded runs also report the calling thread's CPU time.
// "--sizes" runs the size comparison only.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pixolt/Pixolt.h"
#include "pixolt/mpeg2/Mpeg2Encoder.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFrames = 60, kGop = 15;

struct Frame {
  std::vector<uint8_t> y, cb, cr;
};

uint8_t Clamp(double v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : std::lround(v)); }

// Screen-like and camera-like content: gradients, edges, text-like detail,
// a moving window, light noise; everything moves a little each picture.
std::vector<Frame> MakeContent(int pw, int ph) {
  std::vector<Frame> frames(kFrames);
  uint32_t seed = 1;
  for (int f = 0; f < kFrames; ++f) {
    Frame& fr = frames[f];
    fr.y.resize(static_cast<size_t>(pw) * ph);
    fr.cb.resize(fr.y.size() / 4);
    fr.cr.resize(fr.y.size() / 4);
    for (int j = 0; j < ph; ++j) {
      for (int i = 0; i < pw; ++i) {
        double v = 110 + 60 * std::sin((i + 3.0 * f) * 0.011) * std::cos((j - 2.0 * f) * 0.017) + 0.04 * j;
        if (((i + 2 * f) / 96 + j / 80) % 2 == 0) v += 20;
        if (i > 300 + 4 * f && i < 1100 + 4 * f && j > 200 && j < 700) {
          v = ((i / 7 + j / 11) % 5 == 0) ? 30 : 235;  // a window with text-like strokes
        }
        seed = seed * 1664525u + 1013904223u;
        v += static_cast<int>(seed >> 29) - 3;
        fr.y[static_cast<size_t>(j) * pw + i] = Clamp(v);
      }
    }
    for (int j = 0; j < ph / 2; ++j) {
      for (int i = 0; i < pw / 2; ++i) {
        fr.cb[static_cast<size_t>(j) * (pw / 2) + i] = Clamp(128 + 40 * std::sin((i + f) * 0.013));
        fr.cr[static_cast<size_t>(j) * (pw / 2) + i] = Clamp(128 + 40 * std::cos((j - f) * 0.019));
      }
    }
  }
  return frames;
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Decodes a whole stream and returns its average luma+chroma PSNR against
// the source (visible area).
double DecodedPsnr(const std::string& stream, const std::vector<Frame>& src, int pw) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->thread_count = 1;
  if (avcodec_open2(ctx, codec, nullptr) < 0) return 0;
  AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_MPEG2VIDEO);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  double sse = 0;
  size_t samples = 0;
  int index = 0;
  auto drain = [&]() {
    while (avcodec_receive_frame(ctx, frame) == 0) {
      if (index < static_cast<int>(src.size())) {
        const Frame& s = src[index];
        for (int p = 0; p < 3; ++p) {
          const int w = p ? kWidth / 2 : kWidth, h = p ? kHeight / 2 : kHeight, step = p ? pw / 2 : pw;
          const uint8_t* ref = p == 0 ? s.y.data() : p == 1 ? s.cb.data() : s.cr.data();
          for (int j = 0; j < h; ++j) {
            for (int i = 0; i < w; ++i) {
              const double d = double(frame->data[p][j * frame->linesize[p] + i]) - ref[j * step + i];
              sse += d * d;
            }
          }
          samples += static_cast<size_t>(w) * h;
        }
      }
      ++index;
    }
  };
  const uint8_t* data = reinterpret_cast<const uint8_t*>(stream.data());
  size_t left = stream.size();
  while (left > 0) {
    const int used = av_parser_parse2(parser, ctx, &pkt->data, &pkt->size, data, static_cast<int>(left), AV_NOPTS_VALUE,
                                      AV_NOPTS_VALUE, 0);
    data += used;
    left -= used;
    if (pkt->size > 0 && avcodec_send_packet(ctx, pkt) == 0) drain();
  }
  av_parser_parse2(parser, ctx, &pkt->data, &pkt->size, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
  if (pkt->size > 0 && avcodec_send_packet(ctx, pkt) == 0) drain();
  avcodec_send_packet(ctx, nullptr);
  drain();
  av_frame_free(&frame);
  av_packet_free(&pkt);
  av_parser_close(parser);
  avcodec_free_context(&ctx);
  if (index != static_cast<int>(src.size()) || samples == 0) return 0;
  return 10 * std::log10(255.0 * 255.0 / (sse / static_cast<double>(samples)));
}

double ThreadCpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

struct Result {
  double fps = 0;     // pictures per second of wall time
  double cpuFps = 0;  // pictures per second of the calling thread's CPU time
  std::string stream;
};

void KeepBest(Result* best, Result r) {
  if (r.fps > best->fps) best->fps = r.fps;
  if (r.cpuFps > best->cpuFps) best->cpuFps = r.cpuFps;
  if (best->stream.empty()) best->stream = std::move(r.stream);
}

Result RunPixolt(const std::vector<Frame>& frames, int pw, int threads, int intraCode = 5, int interCode = 8) {
  Result r;
  std::unique_ptr<pixolt::mpeg2::Encoder> e(pixolt::mpeg2::Encoder::Create(kWidth, kHeight, threads));
  e->SetParam(intraCode, interCode, kGop);
  const auto t0 = std::chrono::steady_clock::now();
  const double c0 = ThreadCpuSeconds();
  for (const Frame& f : frames) {
    PixoltMpegResult p;
    if (!e->Encode({f.y.data(), pw, f.cb.data(), pw / 2, f.cr.data(), pw / 2}, &p)) {
      std::printf("pixolt encode failed\n");
      return r;
    }
    r.stream.append(reinterpret_cast<const char*>(p.stream), static_cast<size_t>(p.length));
  }
  r.fps = frames.size() / Seconds(t0, std::chrono::steady_clock::now());
  r.cpuFps = frames.size() / (ThreadCpuSeconds() - c0);
  return r;
}

// `code` is FFmpeg's fixed quantiser: with the non-linear quantiser scale, as
// ours uses, it is the quantiser_scale_code of every picture, or of the P
// pictures when `intraCode` is given.
Result RunFfmpeg(const std::vector<Frame>& frames, int pw, int threads, int code, int intraCode = 0) {
  Result r;
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->width = kWidth;
  ctx->height = kHeight;
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  ctx->time_base = {1, 30};
  ctx->framerate = {30, 1};
  ctx->gop_size = kGop;
  ctx->max_b_frames = 0;
  ctx->flags |= AV_CODEC_FLAG_QSCALE;
  ctx->global_quality = FF_QP2LAMBDA * code;
  ctx->thread_count = threads;
  ctx->thread_type = FF_THREAD_SLICE;
  av_opt_set(ctx->priv_data, "motion_est", "zero", 0);
  av_opt_set_int(ctx->priv_data, "non_linear_quant", 1, 0);
  ctx->qmax = 28;  // what its non-linear scale supports
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    std::printf("ffmpeg encoder open failed\n");
    return r;
  }
  // Reference-counted input frames made before the clock starts.
  std::vector<AVFrame*> in;
  for (size_t i = 0; i < frames.size(); ++i) {
    AVFrame* f = av_frame_alloc();
    f->format = AV_PIX_FMT_YUV420P;
    f->width = kWidth;
    f->height = kHeight;
    av_frame_get_buffer(f, 32);
    for (int p = 0; p < 3; ++p) {
      const int w = p ? kWidth / 2 : kWidth, h = p ? kHeight / 2 : kHeight, step = p ? pw / 2 : pw;
      const uint8_t* s = p == 0 ? frames[i].y.data() : p == 1 ? frames[i].cb.data() : frames[i].cr.data();
      for (int j = 0; j < h; ++j) std::memcpy(f->data[p] + j * f->linesize[p], s + j * step, w);
    }
    f->pts = static_cast<int64_t>(i);
    f->quality = intraCode != 0 && i % kGop == 0 ? FF_QP2LAMBDA * intraCode : ctx->global_quality;
    in.push_back(f);
  }
  AVPacket* pkt = av_packet_alloc();
  auto drain = [&]() {
    while (avcodec_receive_packet(ctx, pkt) == 0) {
      r.stream.append(reinterpret_cast<const char*>(pkt->data), static_cast<size_t>(pkt->size));
      av_packet_unref(pkt);
    }
  };
  const auto t0 = std::chrono::steady_clock::now();
  const double c0 = ThreadCpuSeconds();
  for (AVFrame* f : in) {
    avcodec_send_frame(ctx, f);
    drain();
  }
  avcodec_send_frame(ctx, nullptr);
  drain();
  r.fps = frames.size() / Seconds(t0, std::chrono::steady_clock::now());
  r.cpuFps = frames.size() / (ThreadCpuSeconds() - c0);
  for (AVFrame*& f : in) av_frame_free(&f);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return r;
}

// One encode: its settings, PSNR and size.
struct Point {
  std::string label;
  double psnr;
  double kbytes;
};

// Size a curve (points in any order) would have at `psnr`: log size
// interpolated linearly in PSNR between the nearest points on either side, or
// extrapolated from the two nearest when `psnr` is outside the curve.
double SizeAt(std::vector<Point> curve, double psnr, bool* extrapolated) {
  std::sort(curve.begin(), curve.end(), [](const Point& a, const Point& b) { return a.psnr < b.psnr; });
  size_t i = 1;
  while (i + 1 < curve.size() && curve[i].psnr < psnr) ++i;
  const Point& a = curve[i - 1];
  const Point& b = curve[i];
  *extrapolated = psnr < curve.front().psnr || psnr > curve.back().psnr;
  const double t = (psnr - a.psnr) / (b.psnr - a.psnr);
  return std::exp(std::log(a.kbytes) + t * (std::log(b.kbytes) - std::log(a.kbytes)));
}

}  // namespace

int main(int argc, char** argv) {
  const bool sizesOnly = argc > 1 && std::strcmp(argv[1], "--sizes") == 0;
  ImgLibInitStatic();  // the fastest build of every primitive
  const int pw = (kWidth + 15) / 16 * 16, ph = (kHeight + 15) / 16 * 16;
  const std::vector<Frame> frames = MakeContent(pw, ph);
  const int threads = static_cast<int>(std::thread::hardware_concurrency());

  std::printf("MPEG-2 encode, %dx%d, %d pictures, GOP %d, no B pictures, no motion search, %d threads\n", kWidth,
              kHeight, kFrames, kGop, threads);

  // Size against PSNR for both encoders. FFmpeg's fixed quantiser q is the
  // linear quantiser scale 2q for I and P pictures alike; ours are pairs of
  // non-linear codes, the first the default, the others the same scale for
  // both picture types as FFmpeg uses.
  struct Codes {
    int intra, inter;
  };
  const Codes ourCodes[] = {{5, 8}, {5, 5}, {6, 6}, {7, 7}, {8, 8}, {9, 9}, {10, 10}, {11, 11}, {12, 12}};
  std::vector<Point> ours, ffmpeg;
  for (const Codes& c : ourCodes) {
    const std::string stream = RunPixolt(frames, pw, 1, c.intra, c.inter).stream;
    char label[64];
    std::snprintf(label, sizeof(label), "pixolt intra %d, inter %d", c.intra, c.inter);
    ours.push_back({label, DecodedPsnr(stream, frames, pw), stream.size() / 1024.0});
  }
  for (int q = 4; q <= 14; ++q) {
    const std::string stream = RunFfmpeg(frames, pw, 1, q).stream;
    ffmpeg.push_back(
        {"ffmpeg mpeg2video code " + std::to_string(q), DecodedPsnr(stream, frames, pw), stream.size() / 1024.0});
  }
  std::printf("%-30s %9s %10s %22s\n", "encoder", "PSNR dB", "kbytes", "ratio to ffmpeg at PSNR");
  for (const Point& p : ffmpeg) std::printf("%-30s %9.2f %10.0f\n", p.label.c_str(), p.psnr, p.kbytes);
  double logSum = 0;
  int logCount = 0;
  for (size_t i = 0; i < ours.size(); ++i) {
    const Point& p = ours[i];
    bool extrapolated = false;
    const double ratio = p.kbytes / SizeAt(ffmpeg, p.psnr, &extrapolated);
    std::printf("%-30s %9.2f %10.0f %22.3f%s\n", p.label.c_str(), p.psnr, p.kbytes, ratio,
                extrapolated ? " (extrapolated)" : "");
    if (i > 0 && !extrapolated) {
      logSum += std::log(ratio);
      ++logCount;
    }
  }
  std::printf("size ratio pixolt/ffmpeg at equal PSNR, same code for I and P pictures (geometric mean of %d): %.3f\n",
              logCount, std::exp(logSum / logCount));
  Point samePair;
  {
    const std::string stream = RunFfmpeg(frames, pw, 1, ourCodes[0].inter, ourCodes[0].intra).stream;
    char label[64];
    std::snprintf(label, sizeof(label), "ffmpeg intra %d, inter %d", ourCodes[0].intra, ourCodes[0].inter);
    samePair = {label, DecodedPsnr(stream, frames, pw), stream.size() / 1024.0};
    std::printf("%s: PSNR %.2f dB, %.0f kbytes; pixolt/ffmpeg size %.3f, PSNR %+.2f dB\n", label, samePair.psnr,
                samePair.kbytes, ours[0].kbytes / samePair.kbytes, ours[0].psnr - samePair.psnr);
  }
  if (sizesOnly) return 0;

  // Speed: (1) at equal quality, our codes 8 for I and P pictures against
  // FFmpeg's code whose PSNR is nearest; (2) our default pair against FFmpeg
  // at the same pair. Runs of both encoders alternate, so a change in the
  // machine's load hits both; each keeps its best of three.
  std::printf("%-30s %12s %12s %12s %9s %9s\n", "encoder", "fps 1T wall", "fps 1T cpu", "fps NT wall", "PSNR dB",
              "kbytes");
  auto timeBoth = [&](size_t mine, int code, int intraCode, const Point& theirs) {
    const Codes c = ourCodes[mine];
    Result ours1, oursN, ff1, ffN;
    for (int i = 0; i < 3; ++i) {
      KeepBest(&ours1, RunPixolt(frames, pw, 1, c.intra, c.inter));
      KeepBest(&ff1, RunFfmpeg(frames, pw, 1, code, intraCode));
      KeepBest(&oursN, RunPixolt(frames, pw, threads, c.intra, c.inter));
      KeepBest(&ffN, RunFfmpeg(frames, pw, threads, code, intraCode));
    }
    if (ours1.stream != oursN.stream) std::printf("note: threaded stream differs from single-threaded\n");
    std::printf("%-30s %12.1f %12.1f %12.1f %9.2f %9.0f\n", ours[mine].label.c_str(), ours1.fps, ours1.cpuFps,
                oursN.fps, ours[mine].psnr, ours[mine].kbytes);
    std::printf("%-30s %12.1f %12.1f %12.1f %9.2f %9.0f\n", theirs.label.c_str(), ff1.fps, ff1.cpuFps, ffN.fps,
                theirs.psnr, theirs.kbytes);
    std::printf("speed pixolt/ffmpeg: single thread %.2fx (wall), %.2fx (cpu); %d slice threads %.2fx (wall)\n",
                ours1.fps / ff1.fps, ours1.cpuFps / ff1.cpuFps, threads, oursN.fps / ffN.fps);
  };
  const size_t equalCodes = 4;  // intra 8, inter 8
  size_t nearest = 0;
  for (size_t i = 1; i < ffmpeg.size(); ++i) {
    if (std::fabs(ffmpeg[i].psnr - ours[equalCodes].psnr) < std::fabs(ffmpeg[nearest].psnr - ours[equalCodes].psnr)) {
      nearest = i;
    }
  }
  timeBoth(equalCodes, static_cast<int>(nearest) + 4, 0, ffmpeg[nearest]);
  timeBoth(0, ourCodes[0].inter, ourCodes[0].intra, samePair);
  return 0;
}
