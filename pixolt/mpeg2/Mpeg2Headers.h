#pragma once
// Sequence, group, picture and slice headers of the MPEG-2 frame encoder.
#include <cstdint>

#include "pixolt/mpeg2/Mpeg2BitWriter.h"

namespace pixolt::mpeg2 {

enum PictureType : int { kPictureI = 1, kPictureP = 2 };

constexpr int kProfileMain = 4;
constexpr int kLevelLow = 10, kLevelMain = 8, kLevelHigh = 4;

// Level code for a padded picture size.
int LevelFor(int paddedWidth, int paddedHeight);

void WriteSequenceHeader(BitWriter& w, int width, int height);
void WriteSequenceExtension(BitWriter& w, int profile, int level);
void WriteSequenceDisplayExtension(BitWriter& w, int width, int height);
// Group of pictures header with the time code of picture `counter` at 30
// pictures per second.
void WriteGopHeader(BitWriter& w, uint32_t counter);
void WritePictureHeader(BitWriter& w, uint32_t counter, int type);
void WritePictureCodingExtension(BitWriter& w, int type);
void WriteSliceHeader(BitWriter& w, int row, int quantiserScaleCode);

}  // namespace pixolt::mpeg2
