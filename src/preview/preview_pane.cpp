#include "preview/preview_pane.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QTreeWidget>
#include <functional>
#include <stdexcept>

#include "core/app_state.h"
#include "core/dialogs.h"
#include "core/logging.h"
#include "core/workers.h"
#include "dicom/frames.h"
#include "dicom/names.h"
#include "preview/attribute_browser.h"
#include "preview/crop_editor.h"
#include "preview/crop_proposal.h"
#include "preview/frame_render.h"
#include "preview/frame_view.h"
#include "preview/preview_state.h"
#include "preview/shared_dataset.h"
#include "preview/tag_selector.h"

namespace sonobrix::preview {
namespace {

const QString kOrderedFiles = QStringLiteral("Ordered files");

QFont ui_font(int points) { return QFont(QStringLiteral("Segoe UI"), points); }

// The grid of a frame from the main window, made when the frame has none yet.
QGridLayout* grid_of(QWidget* widget) {
  if (auto* grid = qobject_cast<QGridLayout*>(widget->layout())) return grid;
  auto* grid = new QGridLayout(widget);
  grid->setContentsMargins(0, 0, 0, 0);
  return grid;
}

QFrame* plain_frame(QWidget* parent) {
  auto* frame = new QFrame(parent);
  frame->setFrameShape(QFrame::NoFrame);
  auto* grid = new QGridLayout(frame);
  grid->setContentsMargins(0, 0, 0, 0);
  return frame;
}

// Hands a step to the UI thread; there it runs only while its preview is still active.
void post_step(AppState& state, const std::shared_ptr<PreviewState>& ps, std::function<void()> step) {
  AppState* app = &state;
  post_to_ui(ps->context, [app, ps, step = std::move(step)] {
    if (app->active_preview != ps) return;
    step();
  });
}

// A failed display step (9.2 to 9.5): the error box, and the display steps after it are dropped.
void report_display_failure(AppState& state, const std::shared_ptr<PreviewState>& ps,
                            const std::exception& e) {
  ps->display_failed = true;
  const QString text =
      QStringLiteral("An error occurred while displaying the image: ") + QString::fromUtf8(e.what());
  dialogs::show_error(state.root, QStringLiteral("Error"), text);
  console_message(text, QStringLiteral("error"));
}

// A display step: the first failure shows the error box and ends the ones after it.
void post_display_step(AppState& state, const std::shared_ptr<PreviewState>& ps, std::function<void()> step) {
  AppState* app = &state;
  post_step(state, ps, [app, ps, step = std::move(step)] {
    if (ps->display_failed) return;
    try {
      step();
    } catch (const std::exception& e) {
      report_display_failure(*app, ps, e);
    }
  });
}

QString name_of(std::uint16_t group, std::uint16_t element) {
  const std::string_view name = dicom::tag_name(group, element);
  return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

// An attribute's value as the DICOM library prints it; throws when the data set lacks it.
QString required_value(const SharedDataset& ds, const DcmTagKey& key, const QString& name) {
  QString value;
  bool found = false;
  ds.with_dataset([&](DcmItem& dataset) {
    OFString text;
    if (dataset.tagExists(key)) {
      found = true;
      if (dataset.findAndGetOFStringArray(key, text).good()) value = QString::fromLatin1(text.c_str());
    }
  });
  if (!found) throw std::runtime_error("the data set has no " + name.toStdString());
  return value;
}

// Step 5: the attribute frame in frame_3. The attribute list itself is placed in it by the
// attribute browser.
void build_tags_tree_frame(AppState& state) {
  if (!state.frame_3) return;
  QGridLayout* grid = grid_of(state.frame_3);
  grid->setColumnStretch(0, 1);
  QFrame* frame = plain_frame(state.frame_3);
  static_cast<QGridLayout*>(frame->layout())->setColumnStretch(0, 1);
  grid->addWidget(frame, 0, 0);
  frame->setContentsMargins(5, 5, 5, 5);
  frame->show();
  state.tags_tree_frame = frame;
}

// Step 6: the frame that holds the image; a double-click on it plots the current frame.
void build_preview_frame(AppState& state, const std::shared_ptr<PreviewState>& ps);

// Step 7: the frame for the slider, crop editor, tag selector and "Image info" box.
void build_info_frame(AppState& state) {
  if (!state.frame_2) return;
  QFrame* frame = plain_frame(state.frame_2);
  auto* grid = static_cast<QGridLayout*>(frame->layout());
  grid->setColumnStretch(1, 1);
  frame->setContentsMargins(0, 5, 0, 5);
  grid_of(state.frame_2)->addWidget(frame, 1, 0);
  frame->show();
  state.info_frame = frame;
}

// Step 8.3: the previewed row's rectangle and applied flag. A row whose four crop values are all
// 0 keeps the proposal the preview already holds.
void read_ordered_row(const std::shared_ptr<PreviewState>& ps) {
  QTreeWidgetItem* row = find_row(ps->treeview, ps->selected_item);
  if (!row) return;  // the row has left the ordered list meanwhile: keep the proposal
  const QStringList values = row_values(row);
  if (values.size() < 9) return;
  bool all_zero = true;
  for (int i = 3; i <= 6; ++i) {
    const auto v = parse_crop_value(values[i].toStdString());
    if (!v || *v != 0) all_zero = false;
  }
  if (!all_zero) {
    ps->crop_x_start = values[3];
    ps->crop_y_start = values[4];
    ps->crop_x_end = values[5];
    ps->crop_y_end = values[6];
  }
  const auto applied = parse_crop_value(values[8].toStdString());
  ps->applied_value = applied ? static_cast<int>(*applied) : 0;
}

// Step 9.3: the "Image info" box; its rows are built one by one, so those before a missing
// attribute stay.
void build_image_info(AppState& state, const std::shared_ptr<PreviewState>& ps) {
  if (!state.info_frame || !state.ds) throw std::runtime_error("the preview pane is not built");
  auto* box = new QGroupBox(QStringLiteral("Image info"), state.info_frame);
  box->setObjectName(QStringLiteral("image_info_frame"));
  box->setMinimumHeight(35);
  auto* grid = new QGridLayout(box);
  grid->setContentsMargins(4, 2, 4, 2);
  grid->setVerticalSpacing(2);
  grid->setColumnStretch(1, 1);  // the rows keep their natural width, at the left
  static_cast<QGridLayout*>(state.info_frame->layout())->addWidget(box, 2, 0, 1, 2);
  box->show();

  const QString bits_name = name_of(0x0028, 0x0101);
  const QString bits = required_value(*state.ds, DCM_BitsStored, bits_name);
  // The file's own Number of Frames, also when the pixel data holds another count (the slider has
  // the frames there are, and frame 1 shows the error).
  long number_of_frames = 1;
  state.ds->with_dataset([&](DcmItem& ds) { number_of_frames = dicom::frame_count(ds); });
  auto* dimension_label =
      new QLabel(dimension_text(ps->columnsNo, ps->rowsNo, bits_name, bits, number_of_frames), box);
  dimension_label->setObjectName(QStringLiteral("dimension_label"));
  dimension_label->setFont(ui_font(8));
  grid->addWidget(dimension_label, 0, 0, Qt::AlignLeft);
  auto* separator = new QFrame(box);
  separator->setFrameShape(QFrame::HLine);
  separator->setFrameShadow(QFrame::Sunken);
  grid->addWidget(separator, 1, 0);

  const QString photometric_name = name_of(0x0028, 0x0004);
  const QString photometric = required_value(*state.ds, DCM_PhotometricInterpretation, photometric_name);
  auto* p_interpretation_label = new QLabel(photometric_name + QStringLiteral(": ") + photometric, box);
  p_interpretation_label->setObjectName(QStringLiteral("p_interpretation_label"));
  p_interpretation_label->setFont(ui_font(8));
  grid->addWidget(p_interpretation_label, 2, 0, Qt::AlignLeft);
  auto* separator2 = new QFrame(box);
  separator2->setFrameShape(QFrame::HLine);
  separator2->setFrameShadow(QFrame::Sunken);
  grid->addWidget(separator2, 3, 0);

  auto* filepath_label = new QPlainTextEdit(box);
  filepath_label->setObjectName(QStringLiteral("filepath_label"));
  filepath_label->setFont(ui_font(7));
  filepath_label->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  filepath_label->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  filepath_label->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // It wraps at its width, so it never scrolls sideways: a horizontal bar would only take the
  // place of its one line.
  filepath_label->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  filepath_label->setPlainText(ps->file_path);
  filepath_label->setReadOnly(true);
  filepath_label->setAccessibleName(QStringLiteral("File path"));
  const QFontMetrics metrics(filepath_label->font());
  filepath_label->document()->setDocumentMargin(1);
  const int frame =
      2 * filepath_label->frameWidth() + 2 * static_cast<int>(filepath_label->document()->documentMargin());
  filepath_label->setFixedHeight(metrics.height() + frame);
  filepath_label->setMaximumWidth(80 * metrics.averageCharWidth() + frame);
  grid->addWidget(filepath_label, 4, 0, Qt::AlignBottom);
}

void build_preview_frame(AppState& state, const std::shared_ptr<PreviewState>& ps) {
  if (!state.frame_2) return;
  QGridLayout* outer = grid_of(state.frame_2);
  outer->setRowStretch(0, 1);
  outer->setColumnStretch(0, 1);
  QFrame* frame = plain_frame(state.frame_2);
  static_cast<QGridLayout*>(frame->layout())->setColumnStretch(0, 1);
  frame->setMinimumHeight(30);
  outer->addWidget(frame, 0, 0);
  frame->show();
  state.preview_frame = frame;

  // Double-clicks around the image land here; the image label handles its own.
  AppState* app = &state;
  const QString stage = ps->source_stage;
  bind_double_click(frame, [app, stage] { show_image_on_dclick(*app, stage); });
}

}  // namespace

QTreeWidgetItem* find_row(QTreeWidget* treeview, const QString& key) {
  if (!treeview) return nullptr;
  for (int i = 0; i < treeview->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = treeview->topLevelItem(i);
    if (item->text(1) == key) return item;
  }
  return nullptr;
}

QStringList row_values(const QTreeWidgetItem* item) {
  QStringList values;
  if (!item) return values;
  for (int i = 0; i < item->columnCount(); ++i) values << item->text(i);
  return values;
}

QString dimension_text(int columns, int rows, const QString& bits_stored_name, const QString& bits_stored,
                       long num_frames) {
  return QStringLiteral("Columns: %1, Rows: %2  |  %3: %4  |  Number of Frames: %5")
      .arg(columns)
      .arg(rows)
      .arg(bits_stored_name, bits_stored)
      .arg(num_frames);
}

void clear_preview(AppState& state) {
  if (state.tree_flag == 1) {
    // Destroying a frame destroys everything in it; a frame already gone is skipped.
    delete state.preview_frame.data();
    delete state.info_frame.data();
    delete state.tags_tree_frame.data();
  }
  if (state.active_preview) state.active_preview->cancelled = true;
  state.active_preview.reset();
}

std::shared_ptr<PreviewState> begin_preview(AppState& state, const QString& file_path,
                                            const QString& source_stage, const QString& tag_value,
                                            const QString& selected_item, QTreeWidget* treeview) {
  clear_preview(state);
  state.tree_flag = 1;
  auto ps = std::make_shared<PreviewState>();
  ps->file_path = file_path;
  ps->source_stage = source_stage;
  ps->tag_value = tag_value;
  ps->selected_item = selected_item;
  ps->treeview = treeview;
  ps->context = state.root;
  state.active_preview = ps;
  return ps;
}

void start_preview(AppState& state, const QString& file_path, const QString& source_stage,
                   const QString& tag_value, const QString& selected_item, QTreeWidget* treeview) {
  auto ps = begin_preview(state, file_path, source_stage, tag_value, selected_item, treeview);
  AppState* app = &state;
  start_worker([app, ps] { preview_file(*app, ps); });
}

void preview_file(AppState& state, const std::shared_ptr<PreviewState>& ps) {
  // Step 2: the full read. A file that has vanished, is not DICOM or is damaged ends the preview
  // without a message; the previous pane is already gone.
  std::unique_ptr<DcmFileFormat> file;
  try {
    file = read_for_preview(ps->file_path.toStdU16String());
  } catch (const std::exception& e) {
    log_record(LogLevel::Debug, QStringLiteral("preview of ") + ps->file_path + QStringLiteral(": ") +
                                    QString::fromUtf8(e.what()));
    return;
  }

  // Step 3.
  DcmDataset* dataset = file->getDataset();
  ps->num_frames = dicom::frame_count(*dataset);
  ps->has_pixel_data = dataset->tagExists(DCM_PixelData);
  if (ps->has_pixel_data) {
    Uint16 columns = 0, rows = 0;
    if (dataset->findAndGetUint16(DCM_Columns, columns).bad() ||
        dataset->findAndGetUint16(DCM_Rows, rows).bad()) {
      return;  // pixel data without its size: nothing is built
    }
    ps->columnsNo = columns;
    ps->rowsNo = rows;
  }
  console_message(QStringLiteral("read a DICOM file in def preview_file function"), QStringLiteral("debug"));
  if (ps->cancelled) return;

  AppState* app = &state;
  auto ds = std::make_shared<SharedDataset>(std::move(file), ps->file_path);
  // With pixel data, the count is the one it holds: a Number of Frames that does not match it is
  // the file's error, which frame 1 then shows, and there is one frame to show.
  if (ps->has_pixel_data) {
    try {
      ps->num_frames = ds->frame_count();
    } catch (const dicom::DicomError& e) {
      ps->num_frames = 1;
      log_record(LogLevel::Debug, QStringLiteral("preview of ") + ps->file_path + QStringLiteral(": ") +
                                      QString::fromUtf8(e.what()));
    }
  }
  ps->is_multiframe = ps->num_frames > 1;

  // Steps 5 to 7.
  post_step(state, ps, [app, ps, ds] {
    app->ds = ds;
    build_tags_tree_frame(*app);
    build_attribute_browser(*app, ps);  // its listing runs on a worker of its own
  });
  post_step(state, ps, [app, ps] { build_preview_frame(*app, ps); });
  post_step(state, ps, [app] { build_info_frame(*app); });

  // Step 8: only a file of the ordered list has a tag selector and a crop editor.
  if (ps->source_stage == kOrderedFiles) {
    post_step(state, ps, [app, ps] { build_tag_selector(*app, ps); });  // 8.1
    // 8.2: the crop proposal, on this worker; its box, if any, comes before the editor.
    const CropProposal proposal = propose_crop(*ds, state.config, ps->num_frames, ps->columnsNo, ps->rowsNo);
    take_proposal(*ps, proposal);
    if (proposal.error_box) {
      post_step(state, ps, [app, text = *proposal.error_box] {
        dialogs::show_error(app->root, QStringLiteral("Read crop area"), text);
      });
    }
    post_step(state, ps, [app, ps] {
      read_ordered_row(ps);
      build_crop_editor(*app, ps);
    });
    post_step(state, ps, [ps] { bind_tag_selector(ps); });  // 8.4, once the crop editor exists
  }
  if (ps->cancelled) return;

  if (ps->has_pixel_data) {
    // Step 9.
    console_message(QStringLiteral("try to read pixel data from the DICOM file"), QStringLiteral("debug"));
    post_display_step(state, ps, [app, ps] { build_slider_and_label(*app, ps); });
    post_display_step(state, ps, [app, ps] { build_image_info(*app, ps); });
    // 9.4: frame 0 is decoded and drawn on the preview's frame worker and shown when it is done, so
    // that no file can hold up the window; the rectangle is the one read from the ordered row above.
    post_display_step(state, ps, [app, ps] {
      const FrameRequest request = ps->source_stage == kOrderedFiles
                                       ? crop_frame_request(0, ps->crop_x_start, ps->crop_y_start,
                                                            ps->crop_x_end, ps->crop_y_end, ps->applied_value)
                                       : plain_frame_request(0);
      request_frame(*app, ps, request, [app, ps](std::exception_ptr error) {
        if (ps->display_failed) return;
        if (error) {
          try {
            std::rethrow_exception(error);
          } catch (const std::exception& e) {
            report_display_failure(*app, ps, e);
          }
          return;
        }
        console_message(QStringLiteral("DICOM file readed"), QStringLiteral("debug"));
      });
    });
  } else {
    // Step 10.
    post_step(state, ps, [app] {
      if (!app->preview_frame) return;
      auto* label = new QLabel(QStringLiteral("No image data found"), app->preview_frame);
      static_cast<QGridLayout*>(app->preview_frame->layout())
          ->addWidget(label, 0, 0, Qt::AlignTop | Qt::AlignHCenter);
      label->show();
      console_message(QStringLiteral("No image data found at the DICOM file"), QStringLiteral("debug"));
    });
  }
}

}  // namespace sonobrix::preview
