// Loads a snapshot picture by its extension: ".jpg" through libjpeg, ".bmp"
// through Qt's BMP reader. The picture list shows only these two kinds.
#pragma once

#include <QImage>
#include <QString>

namespace tindle {

// Masks of the file list, matched without regard to case.
inline constexpr const char* kPictureMask = "*.jpg;*.bmp";

// False with the decoder's message when the file cannot be read or decoded,
// or decodes to a picture without pixels.
bool LoadPicture(const QString& path, QImage* out, QString* error);

}  // namespace tindle
