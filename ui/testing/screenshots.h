#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QString>

#include <cstdio>

namespace ostrel::testing {

// Where the screenshot tests put their pictures: $OSTREL_SCREENSHOT_DIR, else a folder in the
// temporary folder.
inline QString screenshotFolder() {
  QString base = qEnvironmentVariable("OSTREL_SCREENSHOT_DIR");
  if (base.isEmpty()) base = QDir::tempPath() + "/ostrel-screenshots";
  QDir().mkpath(base);
  return base;
}

// Saves `image` there as <name>.png and prints its path; a picture that cannot be written
// fails the test.
inline void saveScreenshot(const QImage& image, const QString& name) {
  const QString path = screenshotFolder() + "/" + name + ".png";
  ASSERT_TRUE(image.save(path)) << path.toStdString();
  std::printf("screenshot: %s\n", path.toUtf8().constData());
}

// The pixels of `image` in `area` (the whole image when empty) that `counts` accepts, read
// as ARGB32 unless another format is given.
template <class Predicate>
int countPixels(const QImage& image, Predicate counts, QRect area = {},
                QImage::Format format = QImage::Format_ARGB32) {
  const QImage img = image.convertToFormat(format);
  if (area.isEmpty()) area = img.rect();
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) n += counts(img.pixel(x, y)) ? 1 : 0;
  }
  return n;
}

}  // namespace ostrel::testing
