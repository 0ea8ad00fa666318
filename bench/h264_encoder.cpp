// Software H.264 encoding per 1080p frame: our encoder (H264Encoder, the
// whole EncodeH264 path: frame description, NAL assembly into the output
// buffer) against bare libx264 opened with the same parameters, and against
// FFmpeg's libx264 wrapper (libavcodec) at the same settings (ultrafast,
// zero latency, main profile, one thread, constant quality with the same
// quantiser bounds, VBV and key-frame interval). Every pass opens the three
// afresh and feeds them the same 60 moving pictures; times are taken per
// picture, in wall time and in the calling thread's CPU time (the encoders
// run in that thread only). Prints a table and the ratios, then the scaling
// step with its context kept against a context per frame.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
#include <x264.h>
}

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "encoder_test_support.h"
#include "encoders/FFMpegImgUtil.h"
#include "encoders/H264Encoder.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFrames = 60, kFps = 30, kMinQp = 23, kMaxQp = 38, kPasses = 15;

using encodertest::I420;

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The three encoders are open side by side and take each picture in turn
// (in a rotating order), so a machine shared with other work loads them
// alike; each picture's figure is the best over the passes.
struct Contender {
  const char* name;
  std::function<void()> open;
  std::function<size_t(int)> encode;
  std::function<void()> close;
  std::vector<double> wallMs = std::vector<double>(kFrames, 1e30);
  std::vector<double> cpuMs = std::vector<double>(kFrames, 1e30);
  size_t bytes = 0;
  double Wall() const { return Sum(wallMs) / kFrames; }
  double Cpu() const { return Sum(cpuMs) / kFrames; }
  static double Sum(const std::vector<double>& v) {
    double total = 0;
    for (double x : v) total += x;
    return total;
  }
};

void Pass(std::vector<Contender>& contenders) {
  for (auto& c : contenders) c.open();
  for (int i = 0; i < kFrames; ++i) {
    for (size_t k = 0; k < contenders.size(); ++k) {
      Contender& c = contenders[(k + static_cast<size_t>(i)) % contenders.size()];
      auto t0 = std::chrono::steady_clock::now();
      double c0 = ThreadCpuMs();
      size_t n = c.encode(i);
      double cpu = ThreadCpuMs() - c0;
      double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      c.wallMs[i] = std::min(c.wallMs[i], wall);
      c.cpuMs[i] = std::min(c.cpuMs[i], cpu);
      c.bytes += n;
    }
  }
  for (auto& c : contenders) c.close();
}

// A laptop panel's frame into a 720p stream, the encoders' scaling step: our
// scaler, which keeps its context while the sizes stay, against a context
// made and freed around every frame.
void CompareScaling() {
  constexpr int sw = 1366, sh = 768, tw = 1280, th = 720, kScales = 200;
  I420 source = encodertest::MovingPattern(sw, sh, 0);
  AVFrame* in = av_frame_alloc();
  AVFrame* outFrame = av_frame_alloc();
  av_image_fill_arrays(in->data, in->linesize, source.bytes.data(), AV_PIX_FMT_YUV420P, sw, sh, 1);
  av_image_alloc(outFrame->data, outFrame->linesize, tw, th, AV_PIX_FMT_YUV420P, 16);
  FFMpegImgUtil scaler;
  auto kept = [&] { scaler.Resize(in, outFrame, sw, sh, tw, th, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P); };
  auto perCall = [&] {
    SwsContext* c =
        sws_getContext(sw, sh, AV_PIX_FMT_YUV420P, tw, th, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
    sws_scale(c, in->data, in->linesize, 0, sh, outFrame->data, outFrame->linesize);
    sws_freeContext(c);
  };
  double best[2] = {1e30, 1e30};
  for (int round = 0; round < 5; ++round) {
    const std::function<void()> ways[2] = {kept, perCall};
    for (int w = 0; w < 2; ++w) {
      double c0 = ThreadCpuMs();
      for (int i = 0; i < kScales; ++i) ways[w]();
      best[w] = std::min(best[w], (ThreadCpuMs() - c0) / kScales);
    }
  }
  std::printf(
      "\nscaling %dx%d -> %dx%d I420, bicubic, cpu ms per frame: context kept %.3f, context per call %.3f; "
      "ratio kept/per call %.3f\n",
      sw, sh, tw, th, best[0], best[1], best[0] / best[1]);
  av_freep(&outFrame->data[0]);
  av_frame_free(&outFrame);
  av_frame_free(&in);
}

}  // namespace

int main() {
  std::vector<I420> pictures;
  for (int i = 0; i < kFrames; ++i) pictures.push_back(encodertest::MovingPattern(kWidth, kHeight, i));

  // Ours.
  H264Encoder ours;
  std::vector<uint8_t> out(kH264OutputBufferSize);
  auto oursOpen = [&] { ours.InitEncodeH264(kWidth, kHeight, 1, 0, kFps, kMinQp, kMaxQp); };
  auto oursEncode = [&](int i) -> size_t {
    bool key = false;
    int32_t n = ours.EncodeH264(&key, pictures[i].bytes.data(), out.data(), kWidth, kHeight);
    return n > 0 ? static_cast<size_t>(n) : 0;
  };
  auto oursClose = [&] { ours.FinalizeH264(); };

  // Bare libx264 with our parameter record, the picture pointing at the frame.
  x264_t* bare = nullptr;
  int64_t barePts = 0;
  auto bareOpen = [&] {
    x264_param_t p;
    H264Encoder::FillParameters(&p, kWidth, kHeight, 1, kFps, kMinQp, kMaxQp);
    bare = x264_encoder_open(&p);
    barePts = 0;
  };
  auto bareEncode = [&](int i) -> size_t {
    x264_picture_t in;
    x264_picture_t pic_out;
    x264_picture_init(&in);
    in.img.i_csp = X264_CSP_I420;
    in.img.i_plane = 3;
    uint8_t* y = pictures[i].bytes.data();
    in.img.plane[0] = y;
    in.img.plane[1] = y + kWidth * kHeight;
    in.img.plane[2] = y + kWidth * kHeight * 5 / 4;
    in.img.i_stride[0] = kWidth;
    in.img.i_stride[1] = in.img.i_stride[2] = kWidth / 2;
    in.i_pts = barePts++;
    x264_nal_t* nals = nullptr;
    int count = 0;
    int n = x264_encoder_encode(bare, &nals, &count, &in, &pic_out);
    return n > 0 ? static_cast<size_t>(n) : 0;
  };
  auto bareClose = [&] { x264_encoder_close(bare); };

  // FFmpeg's wrapper; its input frames are made and filled beforehand, as
  // reference-counted frames, so no copy into them is timed.
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) {
    std::printf("libavcodec has no libx264 encoder\n");
    return 0;
  }
  std::vector<AVFrame*> frames;
  for (int i = 0; i < kFrames; ++i) {
    AVFrame* f = av_frame_alloc();
    f->format = AV_PIX_FMT_YUV420P;
    f->width = kWidth;
    f->height = kHeight;
    av_frame_get_buffer(f, 0);
    const uint8_t* src[4];
    int srcStride[4];
    av_image_fill_arrays(const_cast<uint8_t**>(src), srcStride, pictures[i].bytes.data(), AV_PIX_FMT_YUV420P, kWidth,
                         kHeight, 1);
    av_image_copy(f->data, f->linesize, src, srcStride, AV_PIX_FMT_YUV420P, kWidth, kHeight);
    f->pts = i;
    frames.push_back(f);
  }
  AVCodecContext* ff = nullptr;
  AVPacket* packet = av_packet_alloc();
  auto ffOpen = [&] {
    ff = avcodec_alloc_context3(codec);
    ff->width = kWidth;
    ff->height = kHeight;
    ff->pix_fmt = AV_PIX_FMT_YUV420P;
    ff->time_base = AVRational{1, kFps};
    ff->framerate = AVRational{kFps, 1};
    ff->thread_count = 1;
    ff->gop_size = 250;  // the library's own interval, as ours keeps it
    ff->max_b_frames = 0;
    ff->qmin = kMinQp;
    ff->qmax = kMaxQp;
    ff->rc_max_rate = 20480 * 1000;
    ff->rc_buffer_size = 20480 * 1000;
    av_opt_set(ff->priv_data, "preset", "ultrafast", 0);
    av_opt_set(ff->priv_data, "tune", "zerolatency", 0);
    av_opt_set(ff->priv_data, "profile", "main", 0);
    av_log_set_level(AV_LOG_WARNING);
    if (avcodec_open2(ff, codec, nullptr) < 0) std::printf("libx264 wrapper did not open\n");
  };
  auto ffEncode = [&](int i) -> size_t {
    size_t bytes = 0;
    if (avcodec_send_frame(ff, frames[i]) < 0) return 0;
    while (avcodec_receive_packet(ff, packet) == 0) {
      bytes += static_cast<size_t>(packet->size);
      av_packet_unref(packet);
    }
    return bytes;
  };
  auto ffClose = [&] { avcodec_free_context(&ff); };

  std::vector<Contender> contenders;
  contenders.push_back({"ours (H264Encoder)", oursOpen, oursEncode, oursClose});
  contenders.push_back({"bare libx264", bareOpen, bareEncode, bareClose});
  contenders.push_back({"FFmpeg libx264 (libavcodec)", ffOpen, ffEncode, ffClose});
  for (int pass = 0; pass < kPasses; ++pass) Pass(contenders);

  std::printf("H.264 software encoding, %dx%d, %d pictures, best of %d passes per picture; ms per picture\n", kWidth,
              kHeight, kFrames, kPasses);
  std::printf("%-28s %10s %10s %14s\n", "encoder", "wall", "cpu", "bytes/picture");
  for (const auto& c : contenders) {
    std::printf("%-28s %10.3f %10.3f %14zu\n", c.name, c.Wall(), c.Cpu(), c.bytes / (kFrames * kPasses));
  }
  const Contender& us = contenders[0];
  const Contender& bareX = contenders[1];
  const Contender& ffX = contenders[2];
  std::printf("ratio ours/bare libx264: %.3f (wall), %.3f (cpu)  [goal: at most 1.03]\n", us.Wall() / bareX.Wall(),
              us.Cpu() / bareX.Cpu());
  std::printf("ratio ours/FFmpeg wrapper: %.3f (wall), %.3f (cpu)  [goal: below 1]\n", us.Wall() / ffX.Wall(),
              us.Cpu() / ffX.Cpu());

  for (AVFrame*& f : frames) av_frame_free(&f);
  av_packet_free(&packet);
  CompareScaling();
  return 0;
}
