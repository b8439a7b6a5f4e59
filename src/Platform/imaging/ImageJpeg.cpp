// JPEG through libjpeg-turbo. The library reports fatal errors through
// error_exit, which must not return: ours jumps back to DecodeJpeg. Only C
// frames of the library lie between the jump and its target, and the frame
// that calls setjmp keeps its state in a struct reached by pointer, so no
// destructor is skipped and no local is read after the jump.
#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "imaging/Image.h"
#include "imaging/ImageDecoders.h"

namespace imaging {
namespace {

// A progressive file can ask for a huge number of scans over the same
// coefficients, which costs time without adding pixels.
constexpr int kMaxScans = 500;

struct JpegError {
  jpeg_error_mgr manager;
  jmp_buf jump;
  bool truncated = false;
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
  // A file that ends early is decoded by the library as grey padding; we
  // refuse it, since a half-received image must not pass for a good one.
  // Other warnings (stray bytes before a marker, common in camera files) are
  // ignored.
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) {
    reinterpret_cast<JpegError*>(cinfo->err)->truncated = true;
  }
}

void OnJpegOutput(j_common_ptr) {}

void OnJpegProgress(j_common_ptr cinfo) {
  JpegProgress* progress = reinterpret_cast<JpegProgress*>(cinfo->progress);
  if (progress->cinfo->input_scan_number > kMaxScans) {
    cinfo->err->msg_code = JERR_UNKNOWN_MARKER;
    cinfo->err->error_exit(cinfo);
  }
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
  if (cinfo->image_width == 0 || cinfo->image_height == 0 ||
      cinfo->image_width > static_cast<JDIMENSION>(CImage::kMaxSide) ||
      cinfo->image_height > static_cast<JDIMENSION>(CImage::kMaxSide)) {
    return false;
  }
  state->cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
  cinfo->out_color_space = state->cmyk ? JCS_CMYK : JCS_EXT_BGRA;
  if (!image->Allocate(static_cast<int>(cinfo->image_width),
                       static_cast<int>(cinfo->image_height))) {
    return false;
  }
  jpeg_start_decompress(cinfo);
  if (cinfo->output_width != cinfo->image_width || cinfo->output_height != cinfo->image_height ||
      cinfo->output_components != 4) {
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
  jpeg_finish_decompress(cinfo);
  return !state->error.truncated;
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
