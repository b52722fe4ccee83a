#include "lists/zip_archive.h"

#include <dcmtk/dcmdata/dcfilefo.h>
#include <zip.h>

#include <QFile>
#include <QTemporaryFile>
#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "core/logging.h"
#include "core/text_checks.h"
#include "dicom/nesting.h"
#include "lists/folder_scan.h"
#include "platform/platform.h"

namespace sonobrix {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPrefixEnd = 128 + 4;
constexpr zip_uint64_t kChunk = 1 << 20;

const QString kNotDicom = QStringLiteral(
    "File is missing DICOM File Meta Information header or the 'DICM' prefix is missing from the header");

QString zip_error_text(zip_error_t* error) { return QString::fromUtf8(zip_error_strerror(error)); }

QString archive_error_text(zip_t* archive) { return zip_error_text(zip_get_error(archive)); }

QString file_error_text(zip_file_t* file) { return zip_error_text(zip_file_get_error(file)); }

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct MemberCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using Member = std::unique_ptr<zip_file_t, MemberCloser>;

// A libzip source on a file; on Windows through the wide-character API, so that any path works.
zip_source_t* file_source(const QString& path, zip_error_t* error) {
#ifdef _WIN32
  return zip_source_win32w_create(reinterpret_cast<const wchar_t*>(path.utf16()), 0, -1, error);
#else
  return zip_source_file_create(QFile::encodeName(path).constData(), 0, -1, error);
#endif
}

// Opens an archive; `flags` as for zip_open. Sets `error_text` on failure.
Archive open_archive(const QString& path, int flags, QString& error_text) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = file_source(path, &error);
  zip_t* archive = source ? zip_open_from_source(source, flags, &error) : nullptr;
  if (!archive) {
    if (source) zip_source_free(source);
    error_text = zip_error_text(&error);
  }
  zip_error_fini(&error);
  return Archive(archive);
}

// Reads up to `size` bytes; fewer only at the member's end. -1 on a read error.
zip_int64_t read_fully(zip_file_t* file, char* out, zip_uint64_t size) {
  zip_uint64_t done = 0;
  while (done < size) {
    const zip_int64_t got = zip_fread(file, out + done, size - done);
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<zip_uint64_t>(got);
  }
  return static_cast<zip_int64_t>(done);
}

// Names from an archive go into log lines: control characters could forge lines there.
QString printable(QString name) {
  for (QChar& c : name) {
    if (c.category() == QChar::Other_Control) c = QLatin1Char('?');
  }
  return name;
}

bool is_link(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
  constexpr zip_uint32_t kTypeMask = 0170000, kLink = 0120000;
  return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & kTypeMask) == kLink;
}

std::optional<QString> make_folder(const QString& folder) {
  std::error_code code;
  fs::create_directories(to_fs_path(folder), code);
  if (code) {
    return QStringLiteral("cannot create the folder '%1': %2")
        .arg(folder, QString::fromLocal8Bit(code.message().c_str()));
  }
  return std::nullopt;
}

// A write cut short by a full disk reports no error, only the next one does: write on until
// everything is written or the device names its reason.
bool write_all(QFileDevice& out, const char* data, qint64 size) {
  while (size > 0) {
    const qint64 done = out.write(data, size);
    if (done <= 0) return false;
    data += done;
    size -= done;
  }
  return true;
}

enum class Check { Dicom, NotDicom, Failed };

// Copies a member in chunks into a new hidden file in `folder` (`out`, kept under its temporary
// name) and reads it there with the full DICOM read (no forcing; the pixel data is read, not
// decoded). Reading the copy rather than the member lets DCMTK leave large values in the file, so
// memory stays flat whatever the member's size. Only the first 132 bytes of a member without the
// "DICM" prefix are read, and nothing is written for it.
Check stage_member(zip_t* archive, zip_uint64_t index, const QString& folder, QTemporaryFile& out,
                   QString& error) {
  Member file(zip_fopen_index(archive, index, 0));
  if (!file) {
    error = archive_error_text(archive);
    return Check::Failed;
  }
  std::vector<char> chunk(kChunk);
  zip_int64_t got = read_fully(file.get(), chunk.data(), kPrefixEnd);
  if (got < 0) {
    error = file_error_text(file.get());
    return Check::Failed;
  }
  if (static_cast<std::size_t>(got) < kPrefixEnd || std::memcmp(chunk.data() + 128, "DICM", 4) != 0) {
    error = kNotDicom;
    return Check::NotDicom;
  }
  if (std::optional<QString> made = make_folder(folder)) {
    error = *made;
    return Check::Failed;
  }
  out.setFileTemplate(platform::join_path(folder, QStringLiteral(".import-XXXXXX.part")));
  if (!out.open()) {
    error = QStringLiteral("cannot write into '%1': %2").arg(folder, out.errorString());
    return Check::Failed;
  }
  for (;;) {
    if (!write_all(out, chunk.data(), got)) {
      error = QStringLiteral("cannot write into '%1': %2").arg(folder, out.errorString());
      return Check::Failed;
    }
    if (got == 0) break;
    got = read_fully(file.get(), chunk.data(), kChunk);
    if (got < 0) {
      error = file_error_text(file.get());
      return Check::Failed;
    }
  }
  if (!out.flush()) {
    error = QStringLiteral("cannot write into '%1': %2").arg(folder, out.errorString());
    return Check::Failed;
  }
  out.close();

  // DCMTK reads nested sequences by recursion: a member nested too deep would overflow the stack.
  const std::string nesting =
      dicom::check_nesting(to_fs_path(out.fileName()), dicom::NestingScope::WholeFile).fault;
  if (!nesting.empty()) {
    error =
        QStringLiteral("cannot read the DICOM data set of a zip member: ") + QString::fromStdString(nesting);
    return Check::Failed;
  }
  DcmFileFormat dicom;
  const OFCondition status = dicom.loadFile(OFFilename(to_fs_path(out.fileName()).c_str()), EXS_Unknown,
                                            EGL_noChange, DCM_MaxReadLength, ERM_fileOnly);
  if (status.bad()) {
    error = QStringLiteral("cannot read the DICOM data set of a zip member: ") +
            QString::fromLocal8Bit(status == EC_StreamNotifyClient ? "the member ends inside its data set"
                                                                   : status.text());
    return Check::Failed;
  }
  return Check::Dicom;
}

// Creates the temporary import folder; an existing folder is used, anything else there (a link
// above all, which could lead the copies out of the output folder) is refused.
std::optional<QString> make_import_folder(const QString& folder) {
  std::error_code code;
  const fs::path path = to_fs_path(folder);
  const fs::file_status status = own_status(path, code);
  if (fs::exists(status)) {
    if (fs::is_directory(status)) return std::nullopt;
    return QStringLiteral("cannot create the folder '%1': another entry has its name").arg(folder);
  }
  return make_folder(folder);
}

// A file written under a temporary name, removed with this object unless released. Unlike a
// QTemporaryFile it holds no open handle: QTemporaryFile::close() keeps its handle open, and
// Windows renames no open file (nor lets libzip replace one).
class PartFile {
 public:
  explicit PartFile(std::unique_ptr<QTemporaryFile> file) : path_(file->fileName()) {
    file->setAutoRemove(false);
    file.reset();  // closes it
  }
  PartFile(PartFile&& other) noexcept : path_(std::exchange(other.path_, QString())) {}
  PartFile& operator=(PartFile&&) = delete;
  ~PartFile() {
    if (!path_.isEmpty()) QFile::remove(path_);
  }
  const QString& path() const { return path_; }
  void release() { path_.clear(); }

 private:
  QString path_;
};

// A DICOM member copied into the output folder under a temporary name (removed with it), waiting
// for the import folder.
struct DicomMember {
  PartFile copy;
  QString file_name;
};

ZipImport failed(QString error) {
  ZipImport result;
  result.outcome = ZipImport::Outcome::Failed;
  result.error = std::move(error);
  return result;
}

ZipImport import_members(const QString& archive_path, const QString& output_path,
                         const std::function<int()>& next_import_number) {
  console_message(QStringLiteral("try to read zipped files"), QStringLiteral("debug"));
  QString error;
  Archive archive = open_archive(archive_path, ZIP_RDONLY, error);
  if (!archive) return failed(error);

  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  std::vector<DicomMember> members;
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* raw_name = zip_get_name(archive.get(), index, ZIP_FL_ENC_GUESS);
    if (!raw_name) return failed(archive_error_text(archive.get()));
    const QString name = QString::fromUtf8(raw_name);
    if (is_link(archive.get(), index)) {
      console_message(QStringLiteral("skipped zip member stored as a link: ") + printable(name),
                      QStringLiteral("error"));
      continue;
    }
    auto copy = std::make_unique<QTemporaryFile>();
    switch (stage_member(archive.get(), index, output_path, *copy, error)) {
      case Check::NotDicom:
        console_message(QStringLiteral("skipped non valid dicom file, ") + error, QStringLiteral("error"));
        continue;
      case Check::Failed: return failed(error);
      case Check::Dicom: break;
    }
    const QString file_name = member_file_name(name);
    if (file_name.isEmpty()) {
      console_message(QStringLiteral("skipped zip member with an unsafe name: ") + printable(name),
                      QStringLiteral("error"));
      continue;
    }
    members.push_back({PartFile(std::move(copy)), file_name});
  }
  if (members.empty()) return ZipImport{ZipImport::Outcome::NoDicom, {}, {}};

  console_message(QStringLiteral("Total DICOM files found: %1").arg(members.size()), QStringLiteral("debug"));
  const QString folder = platform::normalize_path(
      platform::join_path(output_path, QStringLiteral("temp_unzipped_files_0%1").arg(next_import_number())));
  if (std::optional<QString> made = make_import_folder(folder)) return failed(*made);

  int saved = 0;
  for (DicomMember& member : members) {
    // A rename replaces whatever entry has the name (a link above all), never writing through it.
    const QString target = platform::join_path(folder, member.file_name);
    std::error_code code;
    fs::rename(to_fs_path(member.copy.path()), to_fs_path(target), code);
    if (code) {
      return failed(QStringLiteral("cannot write '%1': %2")
                        .arg(target, QString::fromLocal8Bit(code.message().c_str())));
    }
    member.copy.release();
    ++saved;
    console_message(QStringLiteral("Total saved files to temp folder: %1").arg(saved),
                    QStringLiteral("debug"));
  }
  return ZipImport{ZipImport::Outcome::Imported, folder, {}};
}

// An empty ZIP archive: only the end of central directory record. libzip writes no file for an
// archive without entries.
constexpr char kEmptyArchive[22] = {'P', 'K', 5, 6};

}  // namespace

QString member_file_name(const QString& member_name) {
  const QString name = file_name_of(member_name);
  if (name.isEmpty()) return {};  // a folder entry
  for (QChar c : name) {
    if (c.category() == QChar::Other_Control) return {};
  }
  // The same names everywhere, so that an archive imports alike on every system: on Windows a
  // member called "CON" would go to the console, one called "x." would lose its dot.
  if (file_name_part_fault(name)) return {};
  return name;
}

ZipImport import_dicom_members(const QString& archive_path, const QString& output_path,
                               const std::function<int()>& next_import_number) {
  try {
    return import_members(archive_path, output_path, next_import_number);
  } catch (const std::exception& e) {
    // Out of memory, above all.
    return failed(QString::fromLocal8Bit(e.what()));
  }
}

std::optional<QString> write_folder_archive(const QString& folder, const QString& archive_path) {
  const fs::path root = to_fs_path(folder);
  std::error_code code;
  const fs::file_status root_status = own_status(root, code);
  if (!fs::is_directory(root_status)) return QStringLiteral("'%1' is not a folder").arg(folder);

  struct Entry {
    fs::path path;
    std::string name;  // UTF-8, "/" between components
    bool folder;
  };
  std::vector<Entry> entries;
  // Links are not followed (nor packed): the archive holds only what lies inside the folder.
  fs::recursive_directory_iterator walk(root, fs::directory_options::none, code);
  for (; !code && walk != fs::recursive_directory_iterator(); walk.increment(code)) {
    const fs::file_status status = own_status(walk->path(), code);
    if (code) break;
    // On Windows the walk would enter a link to a folder: it cannot tell one.
    if (fs::is_symlink(status)) walk.disable_recursion_pending();
    if (!fs::is_directory(status) && !fs::is_regular_file(status)) continue;
    const std::u8string relative = walk->path().lexically_relative(root).generic_u8string();
    entries.push_back(
        {walk->path(), std::string(relative.begin(), relative.end()), fs::is_directory(status)});
  }
  if (code) {
    return QStringLiteral("cannot list '%1': %2").arg(folder, QString::fromLocal8Bit(code.message().c_str()));
  }

  auto file = std::make_unique<QTemporaryFile>(archive_path + QStringLiteral(".XXXXXX.part"));
  if (!file->open()) return QStringLiteral("cannot write '%1': %2").arg(archive_path, file->errorString());
  if (entries.empty() &&
      (file->write(kEmptyArchive, sizeof kEmptyArchive) != sizeof kEmptyArchive || !file->flush())) {
    return QStringLiteral("cannot write '%1': %2").arg(archive_path, file->errorString());
  }
  PartFile part(std::move(file));  // closed: libzip replaces it with the archive
  const QString part_path = part.path();
  if (!entries.empty()) {
    QString error;
    Archive archive = open_archive(part_path, ZIP_CREATE | ZIP_TRUNCATE, error);
    if (!archive) return error;
    for (const Entry& entry : entries) {
      zip_int64_t index = -1;
      if (entry.folder) {
        index = zip_dir_add(archive.get(), entry.name.c_str(), ZIP_FL_ENC_UTF_8);
      } else {
        zip_error_t source_error;
        zip_error_init(&source_error);
        zip_source_t* source = file_source(from_fs_path(entry.path), &source_error);
        if (!source) {
          error = zip_error_text(&source_error);
          zip_error_fini(&source_error);
          return error;
        }
        zip_error_fini(&source_error);
        index = zip_file_add(archive.get(), entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
          zip_source_free(source);
        } else if (zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE,
                                            0) != 0) {
          index = -1;
        }
      }
      if (index < 0) return archive_error_text(archive.get());
    }
    // libzip writes the whole archive here (into a file of its own, renamed over `part_path`).
    if (zip_close(archive.get()) != 0) return archive_error_text(archive.get());
    archive.release();
  }

  fs::rename(to_fs_path(part_path), to_fs_path(archive_path), code);
  if (code) {
    return QStringLiteral("cannot write '%1': %2")
        .arg(archive_path, QString::fromLocal8Bit(code.message().c_str()));
  }
  part.release();
  return std::nullopt;
}

}  // namespace sonobrix
