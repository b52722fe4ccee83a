// Stands in for the desktop's default applications: records the files and addresses that the
// program asks to open, for one URL scheme, while the object lives.
#pragma once

#include <QDesktopServices>
#include <QList>
#include <QObject>
#include <QUrl>

namespace sonobrix::test_support {

class UrlRecorder : public QObject {
  Q_OBJECT
 public:
  explicit UrlRecorder(const QString& scheme) : scheme_(scheme) {
    QDesktopServices::setUrlHandler(scheme_, this, "open");
  }
  ~UrlRecorder() override { QDesktopServices::unsetUrlHandler(scheme_); }
  QList<QUrl> urls;
 public slots:
  void open(const QUrl& url) { urls << url; }

 private:
  QString scheme_;
};

}  // namespace sonobrix::test_support
