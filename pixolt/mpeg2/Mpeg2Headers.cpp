/*
 * Writes the MPEG-2 stream headers bit by bit through a BitWriter: the sequence header with both
 * quantiser matrices, the sequence and sequence display extensions, the group-of-pictures time
 * code, the picture header and its coding extension, and the slice header. Every writer begins
 * with its start code. The GOP, picture and picture coding extension writers end by aligning to a
 * byte. The slice header stays unaligned because macroblock data follows it directly. The sequence
 * header and sequence extension end on whole bytes by their field sizes, 1120 and 80 bits.
 */
#include "pixolt/mpeg2/Mpeg2Headers.h"

#include "pixolt/mpeg2/Mpeg2Tables.h"

namespace pixolt::mpeg2 {
namespace {

constexpr uint32_t kSequenceHeaderCode = 0x000001B3;
constexpr uint32_t kExtensionStartCode = 0x000001B5;
constexpr uint32_t kGroupStartCode = 0x000001B8;
constexpr uint32_t kPictureStartCode = 0x00000100;

void PutMatrix(BitWriter& w, const uint8_t* matrix) {
  // The matrices are held in natural order but the stream carries them in zigzag scan order, so
  // each of the 64 scan positions is mapped through kZigzagToNatural and written as 8 bits.
  for (int i = 0; i < 64; ++i) w.Put(matrix[kZigzagToNatural[i]], 8);
}

}  // namespace

// Level codes fall as levels rise. For example, 720x576 padded gives kLevelMain, while 736x576
// exceeds the width limit and gives kLevelHigh.
int LevelFor(int paddedWidth, int paddedHeight) {
  if (paddedWidth <= 352 && paddedHeight <= 288) return kLevelLow;
  if (paddedWidth <= 720 && paddedHeight <= 576) return kLevelMain;
  return kLevelHigh;
}

void WriteSequenceHeader(BitWriter& w, int width, int height) {
  w.Put(kSequenceHeaderCode, 32);
  // Only the low 12 bits are kept because the size extensions are written as zero, so sizes up to
  // 4095 are carried.
  w.Put(static_cast<uint32_t>(width) & 0xFFF, 12);
  w.Put(static_cast<uint32_t>(height) & 0xFFF, 12);
  w.Put(1, 4);       // aspect_ratio_information: square samples
  w.Put(5, 4);       // frame_rate_code: 30
  w.Put(50000, 18);  // bit_rate_value
  w.Put(1, 1);       // marker_bit
  w.Put(256, 10);    // vbv_buffer_size_value
  w.Put(0, 1);       // constrained_parameters_flag
  w.Put(1, 1);       // load_intra_quantiser_matrix
  PutMatrix(w, kIntraMatrix);
  w.Put(1, 1);  // load_non_intra_quantiser_matrix
  PutMatrix(w, kNonIntraMatrix);
}

void WriteSequenceExtension(BitWriter& w, int profile, int level) {
  w.Put(kExtensionStartCode, 32);
  w.Put(1, 4);  // sequence extension
  // Profile goes in the high nibble and level in the low one. For example, Main profile 4 with
  // kLevelMain 8 gives 0x48.
  w.Put(static_cast<uint32_t>(profile * 16 + level), 8);
  w.Put(1, 1);   // progressive_sequence
  w.Put(1, 2);   // chroma_format 4:2:0
  w.Put(0, 2);   // horizontal_size_extension
  w.Put(0, 2);   // vertical_size_extension
  w.Put(0, 12);  // bit_rate_extension
  w.Put(1, 1);   // marker_bit
  w.Put(0, 8);   // vbv_buffer_size_extension
  w.Put(1, 1);   // low_delay
  w.Put(0, 2);   // frame_rate_extension_n
  w.Put(0, 5);   // frame_rate_extension_d
}

void WriteSequenceDisplayExtension(BitWriter& w, int width, int height) {
  w.Put(kExtensionStartCode, 32);
  w.Put(2, 4);  // sequence display extension
  w.Put(5, 3);  // video_format: unspecified
  w.Put(0, 1);  // colour_description
  w.Put(static_cast<uint32_t>(width) & 0x3FFF, 14);
  w.Put(1, 1);  // marker_bit
  w.Put(static_cast<uint32_t>(height) & 0x3FFF, 14);
}

void WriteGopHeader(BitWriter& w, uint32_t counter) {
  w.Put(kGroupStartCode, 32);
  w.Put(0, 1);  // drop_frame_flag
  // Time code at 30 pictures per second, where 108000 is 30*3600. For example, counter 1865 gives
  // 0 hours, 1 minute, second 62%60 = 2 and picture 1865%30 = 5.
  w.Put((counter / 108000) % 24, 5);
  w.Put((counter / 1800) % 60, 6);
  w.Put(1, 1);  // marker_bit
  w.Put((counter / 30) % 60, 6);
  w.Put(counter % 30, 6);
  w.Put(0, 1);  // closed_gop
  w.Put(0, 1);  // broken_link
  w.AlignToByte();
}

void WritePictureHeader(BitWriter& w, uint32_t counter, int type) {
  w.Put(kPictureStartCode, 32);
  w.Put(counter % 1024, 10);  // temporal_reference
  w.Put(static_cast<uint32_t>(type), 3);
  w.Put(0xFFFF, 16);  // vbv_delay
  // P pictures carry these two fields with fixed values. The real forward f_codes are written in
  // the picture coding extension.
  if (type != kPictureI) {
    w.Put(0, 1);  // full_pel_forward_vector
    w.Put(7, 3);  // forward_f_code
  }
  w.Put(0, 1);  // extra_bit_picture
  w.AlignToByte();
}

void WritePictureCodingExtension(BitWriter& w, int type) {
  w.Put(kExtensionStartCode, 32);
  w.Put(8, 4);  // picture coding extension
  if (type == kPictureI) {
    w.Put(0xFFFF, 16);  // f_codes all 15
  } else {
    w.Put(0x33FF, 16);  // forward 3 3, backward 15 15
  }
  w.Put(2, 2);  // intra_dc_precision: 10 bits
  w.Put(3, 2);  // picture_structure: frame
  w.Put(0, 1);  // top_field_first
  w.Put(1, 1);  // frame_pred_frame_dct
  w.Put(0, 1);  // concealment_motion_vectors
  // q_scale_type 1 selects the non-linear mapping of kNonLinearScale. intra_vlc_format 1 makes
  // intra blocks use DCT table one.
  w.Put(1, 1);  // q_scale_type
  w.Put(1, 1);  // intra_vlc_format
  w.Put(0, 1);  // alternate_scan
  w.Put(0, 1);  // repeat_first_field
  w.Put(1, 1);  // chroma_420_type
  w.Put(1, 1);  // progressive_frame
  w.Put(0, 1);  // composite_display_flag
  w.AlignToByte();
}

void WriteSliceHeader(BitWriter& w, int row, int quantiserScaleCode) {
  w.Put(0x000001, 24);
  // slice_vertical_position counts rows from 1, so row 0 gives the start code 0x00000101.
  w.Put(static_cast<uint32_t>(row + 1), 8);
  // Takes the 5-bit quantiser_scale_code, not the scale it maps to.
  w.Put(static_cast<uint32_t>(quantiserScaleCode), 5);
  w.Put(0, 1);  // extra_bit_slice
}

}  // namespace pixolt::mpeg2
