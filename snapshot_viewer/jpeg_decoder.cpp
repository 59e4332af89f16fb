// libjpeg reports fatal errors through error_exit, which must not return;
// the decoder leaves through longjmp to the one place that cleans up.
#include "jpeg_decoder.h"

#include <csetjmp>
#include <cstdio>
#include <memory>

#include <jpeglib.h>

namespace tindle {

namespace {

struct ErrorManager {
  jpeg_error_mgr pub;
  jmp_buf escape;
  char message[JMSG_LENGTH_MAX];
};

void ErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  longjmp(err->escape, 1);
}

// Warnings (a truncated file, say) do not stop the picture from showing.
void OutputMessage(j_common_ptr) {}

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

// Only trivially destructible locals live here: the jump skips no
// destructor. The row buffer belongs to libjpeg's pool and goes with
// jpeg_destroy_decompress.
bool DecodeStream(FILE* file, QImage* image, char* message) {
  jpeg_decompress_struct cinfo{};
  ErrorManager err{};
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = ErrorExit;
  err.pub.output_message = OutputMessage;
  if (setjmp(err.escape)) {
    jpeg_destroy_decompress(&cinfo);
    std::snprintf(message, JMSG_LENGTH_MAX, "%s", err.message);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, file);
  jpeg_read_header(&cinfo, TRUE);
  const bool ink = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = ink ? JCS_CMYK : JCS_RGB;
  jpeg_start_decompress(&cinfo);

  *image = QImage(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height),
                  QImage::Format_RGB888);
  if (image->isNull()) {
    jpeg_destroy_decompress(&cinfo);
    std::snprintf(message, JMSG_LENGTH_MAX, "picture too large");
    return false;
  }
  JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                              cinfo.output_width * cinfo.output_components, 1);
  while (cinfo.output_scanline < cinfo.output_height) {
    uchar* line = image->scanLine(static_cast<int>(cinfo.output_scanline));
    jpeg_read_scanlines(&cinfo, row, 1);
    const JSAMPLE* in = row[0];
    for (JDIMENSION x = 0; x < cinfo.output_width; ++x) {
      if (ink) {
        // Adobe writes inverted ink: each value is already 255 - ink.
        const int k = in[4 * x + 3];
        line[3 * x + 0] = static_cast<uchar>(in[4 * x + 0] * k / 255);
        line[3 * x + 1] = static_cast<uchar>(in[4 * x + 1] * k / 255);
        line[3 * x + 2] = static_cast<uchar>(in[4 * x + 2] * k / 255);
      } else {
        line[3 * x + 0] = in[3 * x + 0];
        line[3 * x + 1] = in[3 * x + 1];
        line[3 * x + 2] = in[3 * x + 2];
      }
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

}  // namespace

bool DecodeJpegFile(const QString& path, QImage* out, QString* error) {
  std::unique_ptr<FILE, FileCloser> file(std::fopen(path.toLocal8Bit().constData(), "rb"));
  if (!file) {
    *error = QStringLiteral("Cannot open %1").arg(path);
    return false;
  }
  QImage image;
  char message[JMSG_LENGTH_MAX] = {};
  if (!DecodeStream(file.get(), &image, message)) {
    *error = QStringLiteral("JPEG error: %1").arg(QString::fromLocal8Bit(message));
    return false;
  }
  *out = std::move(image);
  return true;
}

}  // namespace tindle
