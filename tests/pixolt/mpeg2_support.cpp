/*
 * Support code for end-to-end encoder tests. It builds synthetic pictures padded to whole
 * macroblocks, runs an Encoder over a sequence and collects the stream with the cropped
 * reconstructions. It then runs the ffmpeg command line either to decode or to print macroblock
 * types, which it parses, and measures PSNR. ParseStream scans start codes to recover picture
 * header fields without a decoder.
 */
#include "mpeg2_support.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>

#include "test_support.h"

namespace mpeg2test {

using pixolt::mpeg2::Encoder;

// Sizes are padded to multiples of 16, with chroma planes a quarter of the luma size. Example: 100
// x 50 pads to 112 x 64, giving 7168 luma and 1792 bytes per chroma plane.
Picture::Picture(int w, int h)
    : width(w),
      height(h),
      paddedWidth((w + 15) / 16 * 16),
      paddedHeight((h + 15) / 16 * 16),
      y(static_cast<size_t>(paddedWidth) * paddedHeight),
      cb(y.size() / 4),
      cr(y.size() / 4) {}

PixoltMpegFrame Picture::Planes() const {
  // Chroma rows use half the padded luma width as their step.
  return {y.data(), paddedWidth, cb.data(), paddedWidth / 2, cr.data(), paddedWidth / 2};
}

namespace {

// Rounds to the nearest integer inside 0..255.
uint8_t Clamp(double v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : std::lround(v)); }

// A small deterministic hash for noise that does not depend on call order.
uint32_t Hash(uint32_t x) {
  // The result depends only on its argument, so a pixel's noise depends on frame, row and column
  // alone.
  x ^= x >> 16;
  x *= 0x7feb352d;
  x ^= x >> 15;
  x *= 0x846ca68b;
  x ^= x >> 16;
  return x;
}

}  // namespace

Picture MakeScene(int width, int height, int frame, int noise) {
  Picture p(width, height);
  for (int j = 0; j < p.paddedHeight; ++j) {
    for (int i = 0; i < p.paddedWidth; ++i) {
      // The phase moves with frame, so consecutive frames differ by motion.
      double v = 120 + 50 * std::sin((i + 2.0 * frame) * 0.045) * std::cos((j - frame) * 0.03) + 0.15 * j;
      if (((i + 3 * frame) / 48) % 2 == 0) v += 25;  // moving vertical edges
      if (((i - 4 * frame) & 127) < 40 && ((j + 2 * frame) & 63) < 24) v = 225 - 0.5 * (i & 31);  // a moving box
      if (noise > 0)
        v += static_cast<int>(Hash(static_cast<uint32_t>((frame * 4099 + j) * 8191 + i)) % (2 * noise + 1)) - noise;
      p.y[static_cast<size_t>(j) * p.paddedWidth + i] = Clamp(v);
    }
  }
  // Chroma is generated over the whole padded area, like luma.
  const int cw = p.paddedWidth / 2;
  for (int j = 0; j < p.paddedHeight / 2; ++j) {
    for (int i = 0; i < cw; ++i) {
      p.cb[static_cast<size_t>(j) * cw + i] =
          Clamp(128 + 40 * std::sin((i + frame) * 0.07) + (((i + frame) / 20) % 2 ? 12 : -12));
      p.cr[static_cast<size_t>(j) * cw + i] = Clamp(128 + 40 * std::cos((j - frame) * 0.09) - 0.2 * i);
    }
  }
  return p;
}

Picture MakeFlat(int width, int height, uint8_t luma, uint8_t chroma) {
  Picture p(width, height);
  std::memset(p.y.data(), luma, p.y.size());
  std::memset(p.cb.data(), chroma, p.cb.size());
  std::memset(p.cr.data(), chroma, p.cr.size());
  return p;
}

namespace {

void AppendPlane(std::string* out, const uint8_t* p, int step, int w, int h) {
  // Copies w bytes from each row and skips the padding out to step.
  for (int j = 0; j < h; ++j) out->append(reinterpret_cast<const char*>(p + static_cast<size_t>(j) * step), w);
}

}  // namespace

// The reconstruction is cropped to the visible size, with chroma at (width + 1) / 2 by (height +
// 1) / 2.
void AppendPicture(Encoded* out, const PixoltMpegResult& r, int width, int height) {
  out->stream.append(reinterpret_cast<const char*>(r.stream), static_cast<size_t>(r.length));
  std::string frame;
  AppendPlane(&frame, r.y, r.yStep, width, height);
  AppendPlane(&frame, r.cb, r.cbStep, (width + 1) / 2, (height + 1) / 2);
  AppendPlane(&frame, r.cr, r.crStep, (width + 1) / 2, (height + 1) / 2);
  out->recon.push_back(std::move(frame));
}

std::string VisibleI420(const Picture& p) {
  std::string frame;
  AppendPlane(&frame, p.y.data(), p.paddedWidth, p.width, p.height);
  AppendPlane(&frame, p.cb.data(), p.paddedWidth / 2, (p.width + 1) / 2, (p.height + 1) / 2);
  AppendPlane(&frame, p.cr.data(), p.paddedWidth / 2, (p.width + 1) / 2, (p.height + 1) / 2);
  return frame;
}

// The encoder is sized from the first picture. No pictures, a failed Create or a rejected SetParam
// give an empty result. A failed Encode stops the loop and keeps the pictures encoded so far.
Encoded EncodeAll(const std::vector<Picture>& pictures, int processors, int intra, int inter, int gop) {
  Encoded out;
  if (pictures.empty()) return out;
  std::unique_ptr<Encoder> e(Encoder::Create(pictures[0].width, pictures[0].height, processors));
  if (!e || !e->SetParam(intra, inter, gop)) return out;
  for (const Picture& p : pictures) {
    PixoltMpegResult r;
    if (!e->Encode(p.Planes(), &r)) break;
    AppendPicture(&out, r, p.width, p.height);
  }
  return out;
}

std::string WriteTemp(const std::string& dir, const std::string& name, const std::string& data) {
  const std::string path = dir + "/" + name;
  testsupport::WriteFile(path, data);
  return path;
}

bool DecodeWithFfmpeg(const std::string& stream, int width, int height, std::vector<std::string>* frames,
                      std::string* error) {
  testsupport::TempDir dir;
  const std::string in = WriteTemp(dir.path(), "in.m2v", stream);
  // -xerror stops ffmpeg at the first decode error, and any output at error level counts as
  // failure.
  const auto r = testsupport::RunProcess({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-xerror", "-i",
                                          in, "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"});
  if (r.exit_code != 0 || !r.err.empty()) {
    *error = "ffmpeg exit " + std::to_string(r.exit_code) + ": " + r.err;
    return false;
  }
  // One visible I420 frame: for 100 x 50 that is 5000 + 2 * 50 * 25 = 7500 bytes. A trailing
  // partial frame is dropped.
  const size_t frameBytes =
      static_cast<size_t>(width) * height + 2 * static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
  frames->clear();
  for (size_t pos = 0; pos + frameBytes <= r.out.size(); pos += frameBytes)
    frames->push_back(r.out.substr(pos, frameBytes));
  return true;
}

double Psnr(const std::string& a, const std::string& b) {
  // Mismatched or empty inputs give 0, and identical ones give 99.
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = static_cast<double>(static_cast<uint8_t>(a[i])) - static_cast<uint8_t>(b[i]);
    sum += d * d;
  }
  if (sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(a.size())));
}

// Runs ffmpeg single-threaded with mb_type debugging and reads its stderr. A "New frame, type: "
// line opens a new map holding the type letter. Later lines add one row of macroblock type
// characters each.
std::vector<MacroblockMap> FfmpegMacroblockTypes(const std::string& stream) {
  testsupport::TempDir dir;
  const std::string in = WriteTemp(dir.path(), "in.m2v", stream);
  const auto r = testsupport::RunProcess({"ffmpeg", "-nostdin", "-nostats", "-hide_banner", "-threads", "1", "-debug",
                                          "mb_type", "-i", in, "-f", "null", "-"});
  std::vector<MacroblockMap> maps;
  std::istringstream lines(r.err);
  std::string line;
  const std::string marker = "New frame, type: ";
  while (std::getline(lines, line)) {
    const size_t tag = line.find("[mpeg2video @");
    if (tag == std::string::npos) continue;
    const size_t close = line.find("] ", tag);
    if (close == std::string::npos) continue;
    const std::string text = line.substr(close + 2);
    if (text.rfind(marker, 0) == 0) {
      maps.push_back({text[marker.size()], {}});
      continue;
    }
    if (maps.empty() || text.empty()) continue;
    // Each macroblock is printed as three characters, the type first.
    std::string row;
    bool letters = true;
    // Reads every third character and stops at a space. Rows containing other characters are
    // discarded whole.
    for (size_t i = 0; i < text.size(); i += 3) {
      const char c = text[i];
      if (c == ' ' || c == '\n') break;
      if (!std::isalpha(static_cast<unsigned char>(c)) && c != '>' && c != '<' && c != 'X' && c != '|' && c != '?') {
        letters = false;
        break;
      }
      row += c;
    }
    if (letters && !row.empty()) maps.back().rows.push_back(row);
  }
  return maps;
}

namespace {

// Reads bits most significant first from a byte offset and returns zero bits past the end. It
// keeps a reference, so the string must outlive the reader.
class BitReader {
 public:
  BitReader(const std::string& s, size_t pos) : s_(s), bit_(pos * 8) {}
  uint32_t Get(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++bit_) {
      const size_t byte = bit_ / 8;
      const int b = byte < s_.size() ? (static_cast<uint8_t>(s_[byte]) >> (7 - bit_ % 8)) & 1 : 0;
      v = (v << 1) | static_cast<uint32_t>(b);
    }
    return v;
  }

 private:
  const std::string& s_;
  size_t bit_;
};

}  // namespace

std::vector<PictureInfo> ParseStream(const std::string& s) {
  std::vector<PictureInfo> pictures;
  // sliceSeen starts true so slices before any picture are ignored. After each picture only the
  // first slice records its 5-bit quantiser_scale_code; otherwise the field stays -1.
  bool sequence = false, gop = false, sliceSeen = true;
  uint32_t timeCode = 0;
  for (size_t i = 0; i + 4 <= s.size(); ++i) {
    if (s[i] != 0 || s[i + 1] != 0 || s[i + 2] != 1) continue;
    const uint8_t code = static_cast<uint8_t>(s[i + 3]);
    BitReader r(s, i + 4);
    if (code == 0xB3) {
      sequence = true;
    } else if (code == 0xB8) {
      gop = true;
      // The group-of-pictures time code is its first 25 bits.
      timeCode = r.Get(25);
    } else if (code == 0x00) {
      PictureInfo p{};
      p.temporalReference = static_cast<int>(r.Get(10));
      p.codingType = static_cast<int>(r.Get(3));
      p.hasGop = gop;
      p.timeCode = gop ? timeCode : 0;
      p.hasSequenceHeader = sequence;
      p.quantiserScaleCode = -1;
      pictures.push_back(p);
      // Sequence and GOP headers mark only the next picture that follows them.
      sequence = gop = false;
      sliceSeen = false;
    } else if (code >= 0x01 && code <= 0xAF && !sliceSeen && !pictures.empty()) {
      pictures.back().quantiserScaleCode = static_cast<int>(r.Get(5));
      sliceSeen = true;
    }
    // Skips the rest of the start code; the loop's own increment passes its last byte.
    i += 3;
  }
  return pictures;
}

}  // namespace mpeg2test
