// JPEG through libjpeg-turbo. The library reports fatal errors through
// error_exit, which must not return: ours jumps back to DecodeJpeg. Only C
// frames of the library lie between the jump and its target, and the frame
// that calls setjmp keeps its state in a struct reached by pointer, so no
// destructor is skipped and no local is read after the jump.
//
// A header can claim any size in a few bytes, so the claim is checked
// against the data that follows before anything is allocated (see
// MinimumScanBytes). A file that ends early stops the decode where it ends;
// the data of a multi-scan file is read whole into the library's
// coefficient buffer (filled, and so touched, only as data arrives) before
// our pixels are allocated, and so is an arithmetic-coded file's, whose
// floor is the loosest.
#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <vector>

// jpeglib.h uses size_t and FILE without declaring them, so it comes after <cstdio>.
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "imaging/Image.h"
#include "imaging/ImageDecoders.h"

namespace imaging {
namespace {

// A progressive file can ask for a huge number of scans over the same
// coefficients, which costs time without adding pixels.
constexpr int kMaxScans = 500;

// The library's working memory besides a whole-image coefficient buffer:
// tables, row buffers and the like.
constexpr uint64_t kLibraryOverheadBytes = 16 * 1024 * 1024;

struct JpegError {
  jpeg_error_mgr manager;
  jmp_buf jump;
};

struct JpegProgress {
  jpeg_progress_mgr manager;
  j_decompress_ptr cinfo;
};

[[noreturn]] void OnJpegError(j_common_ptr cinfo) {
  JpegError* error = reinterpret_cast<JpegError*>(cinfo->err);
  longjmp(error->jump, 1);
}

void OnJpegMessage(j_common_ptr cinfo, int level) {
  // A file that ends early would be decoded by the library as grey padding,
  // for as long as the header's size takes; we stop at once and refuse it,
  // since a half-received image must not pass for a good one. Other
  // warnings (stray bytes before a marker, common in camera files) are
  // ignored.
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) cinfo->err->error_exit(cinfo);
}

void OnJpegOutput(j_common_ptr) {}

void OnJpegProgress(j_common_ptr cinfo) {
  JpegProgress* progress = reinterpret_cast<JpegProgress*>(cinfo->progress);
  if (progress->cinfo->input_scan_number > kMaxScans) {
    cinfo->err->msg_code = JERR_UNKNOWN_MARKER;
    cinfo->err->error_exit(cinfo);
  }
}

// The fewest bytes that can hold the first scan. In a Huffman-coded
// sequential scan each block of each component needs a DC code and an
// end-of-block code (at least a bit each); in a progressive file the first
// scan of a component must carry its DC coefficients (at least a bit a
// block), so a file that starts with AC coefficients is malformed and gets
// UINT64_MAX. An arithmetic-coded block can cost almost nothing, so that
// coding gets the general floor of kMaxPixelsPerByte.
uint64_t MinimumScanBytes(const jpeg_decompress_struct& cinfo) {
  if (cinfo.progressive_mode && cinfo.Ss != 0) return UINT64_MAX;
  int maxH = 1;
  int maxV = 1;
  for (int i = 0; i < cinfo.num_components; ++i) {
    maxH = std::max(maxH, cinfo.comp_info[i].h_samp_factor);
    maxV = std::max(maxV, cinfo.comp_info[i].v_samp_factor);
  }
  uint64_t blocks = 0;
  for (int i = 0; i < cinfo.comps_in_scan; ++i) {
    const jpeg_component_info* comp = cinfo.cur_comp_info[i];
    const uint64_t width = (static_cast<uint64_t>(cinfo.image_width) * comp->h_samp_factor + maxH - 1) / maxH;
    const uint64_t height = (static_cast<uint64_t>(cinfo.image_height) * comp->v_samp_factor + maxV - 1) / maxV;
    blocks += ((width + 7) / 8) * ((height + 7) / 8);
  }
  if (cinfo.arith_code) return (blocks * 64 + kMaxPixelsPerByte - 1) / kMaxPixelsPerByte;
  const uint64_t bitsPerBlock = cinfo.progressive_mode ? 1 : 2;
  return (blocks * bitsPerBlock + 7) / 8;
}

struct JpegState {
  jpeg_decompress_struct cinfo;
  JpegError error;
  JpegProgress progress;
  bool created = false;
  bool cmyk = false;
};

// Runs the decode; a library error lands back here with false.
bool Decode(JpegState* state, const uint8_t* data, size_t size, CImage* image) {
  jpeg_decompress_struct* cinfo = &state->cinfo;
  if (setjmp(state->error.jump) != 0) return false;
  jpeg_create_decompress(cinfo);
  state->created = true;
  state->progress.manager.progress_monitor = OnJpegProgress;
  state->progress.cinfo = cinfo;
  cinfo->progress = &state->progress.manager;
  jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) return false;
  if (!CImage::IsAllowedSize(cinfo->image_width, cinfo->image_height)) return false;
  if (cinfo->src->bytes_in_buffer < MinimumScanBytes(*cinfo)) return false;
  // The library's own buffers, at most a whole-image coefficient buffer of
  // four full-size components (8 bytes a pixel), are held to that.
  cinfo->mem->max_memory_to_use = static_cast<long>(std::min<uint64_t>(
      LONG_MAX, static_cast<uint64_t>(cinfo->image_width) * cinfo->image_height * 8 + kLibraryOverheadBytes));
  state->cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
  cinfo->out_color_space = state->cmyk ? JCS_CMYK : JCS_EXT_BGRA;
  cinfo->buffered_image = cinfo->arith_code && !jpeg_has_multiple_scans(cinfo);
  jpeg_start_decompress(cinfo);
  if (cinfo->buffered_image) {
    while (!jpeg_input_complete(cinfo)) {
      if (jpeg_consume_input(cinfo) == JPEG_SUSPENDED) return false;
    }
    jpeg_start_output(cinfo, cinfo->input_scan_number);
  }
  if (cinfo->output_width != cinfo->image_width || cinfo->output_height != cinfo->image_height ||
      cinfo->output_components != 4) {
    return false;
  }
  if (!image->Allocate(static_cast<int>(cinfo->image_width), static_cast<int>(cinfo->image_height))) {
    return false;
  }
  const size_t stride = static_cast<size_t>(image->GetStride());
  while (cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW row = image->GetPixels() + cinfo->output_scanline * stride;
    if (jpeg_read_scanlines(cinfo, &row, 1) != 1) return false;
    if (state->cmyk) {
      // Adobe writes CMYK inverted; the library hands it over as stored.
      for (size_t x = 0; x < stride; x += 4) {
        const unsigned c = row[x], m = row[x + 1], y = row[x + 2], k = row[x + 3];
        row[x] = static_cast<JSAMPLE>(y * k / 255);
        row[x + 1] = static_cast<JSAMPLE>(m * k / 255);
        row[x + 2] = static_cast<JSAMPLE>(c * k / 255);
        row[x + 3] = 0xFF;
      }
    }
  }
  if (cinfo->buffered_image) jpeg_finish_output(cinfo);
  jpeg_finish_decompress(cinfo);
  return true;
}

}  // namespace

bool DecodeJpeg(const uint8_t* data, size_t size, CImage& image) {
  JpegState state{};
  state.cinfo.err = jpeg_std_error(&state.error.manager);
  state.error.manager.error_exit = OnJpegError;
  state.error.manager.emit_message = OnJpegMessage;
  state.error.manager.output_message = OnJpegOutput;
  const bool ok = Decode(&state, data, size, &image);
  if (state.created) jpeg_destroy_decompress(&state.cinfo);
  return ok;
}

}  // namespace imaging
