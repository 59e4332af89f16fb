// Picture loading for the viewer.
#include "picture_file.h"

#include <QFileInfo>
#include <QImageReader>

#include "jpeg_decoder.h"

namespace tindle {

// Picks a decoder from the lowercased last suffix and decodes into a local image, so the caller's
// output is assigned only after every check has passed; "A.JPG" goes to the JPEG decoder and
// "f.jpg.txt" is refused as ".txt".
bool LoadPicture(const QString& path, QImage* out, QString* error) {
  const QString suffix = QFileInfo(path).suffix().toLower();
  QImage image;
  if (suffix == QLatin1String("jpg")) {
    if (!DecodeJpegFile(path, &image, error)) return false;
  } else if (suffix == QLatin1String("bmp")) {
    QImageReader reader(path, "bmp");
    if (!reader.read(&image)) {
      *error = QStringLiteral("Bitmap image is not valid: %1").arg(reader.errorString());
      return false;
    }
  } else {
    *error = QStringLiteral("Unknown picture file extension (.%1)").arg(suffix);
    return false;
  }
  // Catches a null image too, whose sides are both 0.
  if (image.width() <= 0 || image.height() <= 0) {
    *error = QStringLiteral("The picture has no pixels");
    return false;
  }
  *out = std::move(image);
  return true;
}

}  // namespace tindle
