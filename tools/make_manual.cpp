// Renders the manual's Markdown text into the PDF file that the program opens from its menu.
// Run by the build: make_manual <manual.md> <output.pdf>. Images named in the text are read from
// the text's own folder.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFormat>
#include <QTextFragment>
#include <QUrl>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: make_manual <manual.md> <output.pdf>\n");
    return 2;
  }
  // The build has no display; fonts and layout need no more than the offscreen platform.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QString source = QString::fromLocal8Bit(argv[1]);
  const QString target = QString::fromLocal8Bit(argv[2]);

  QFile in(source);
  if (!in.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "make_manual: cannot read %s\n", argv[1]);
    return 1;
  }
  QTextDocument document;
  QFont font(QStringLiteral("Segoe UI"));
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(10);
  document.setDefaultFont(font);
  document.setMarkdown(QString::fromUtf8(in.readAll()));

  // Images are read from the text's folder and put into the document before it is laid out.
  const QDir folder = QFileInfo(source).absoluteDir();
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextImageFormat image = it.fragment().charFormat().toImageFormat();
      if (!image.isValid()) continue;
      const QImage picture(folder.filePath(image.name()));
      if (picture.isNull()) {
        std::fprintf(stderr, "make_manual: cannot read the image %s\n", qPrintable(image.name()));
        return 1;
      }
      document.addResource(QTextDocument::ImageResource, QUrl(image.name()), picture);
    }
  }

  // Written beside the target and renamed over it, so that a failed run leaves no half file.
  const QString partial = target + QStringLiteral(".part");
  {
    QPdfWriter writer(partial);
    writer.setTitle(QStringLiteral("Sonobrix manual"));
    writer.setCreator(QStringLiteral("Sonobrix"));
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(20, 20, 20, 20), QPageLayout::Millimeter));
    document.print(&writer);
  }
  QFile::remove(target);
  if (QFileInfo(partial).size() == 0 || !QFile::rename(partial, target)) {
    std::fprintf(stderr, "make_manual: cannot write %s\n", argv[2]);
    QFile::remove(partial);
    return 1;
  }
  return 0;
}
