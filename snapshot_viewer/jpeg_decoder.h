// JPEG pictures through libjpeg, into an RGB image. Grey pictures come out as
// RGB; CMYK and YCCK pictures (Adobe's inverted ink values) are converted.
#pragma once

#include <QImage>
#include <QString>

namespace tindle {

// False with libjpeg's own message in `error` when the file is not a JPEG
// picture or is damaged beyond what the decoder accepts.
bool DecodeJpegFile(const QString& path, QImage* out, QString* error);

}  // namespace tindle
