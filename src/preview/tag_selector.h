// The tag selector of an ordered file's preview: the "Select tag:" help link and the read-only
// combo box that writes the chosen tag label into the previewed ordered-list row. UI thread only.
#pragma once

#include <QComboBox>
#include <QString>
#include <memory>

class QTreeWidget;

namespace sonobrix {
struct AppState;
}

namespace sonobrix::preview {

struct PreviewState;

// The tag box. It may show the row's own label as its placeholder (a label the list lacks); a
// screen reader reads that same text as the box's value, and the visible "Select tag" followed by
// it as its name ("Select tag: none"), on every platform (see its accessible interface in
// tag_selector.cpp).
class TagComboBox : public QComboBox {
  Q_OBJECT
 public:
  explicit TagComboBox(QWidget* parent = nullptr);
  // The text the box shows: the chosen label, or the placeholder when none is chosen.
  QString shown_text() const;
  // Names the box after the text it shows. Done on every change of the current index; call it
  // after setting the placeholder.
  void name_after_shown_text();
};

// Builds `sel_tag_frame` in `state.info_frame` with the link and, when the tag label list reads,
// the combo box showing `ps->tag_value`; records the address and the combo box in `ps`. An
// unreadable list gives the "Read tag_values" box and its log line, and no combo box.
void build_tag_selector(AppState& state, const std::shared_ptr<PreviewState>& ps);

// Connects a choice in the preview's combo box (when it has one) to update_tag for its row.
void bind_tag_selector(const std::shared_ptr<PreviewState>& ps);

// Opens `web_link_str` in the user's web browser; returns at once. An address that is not an
// http(s) address is not opened, and nothing is shown either way.
void open_web_link(const QString& web_link_str);

// Writes the combo box's shown label as the tag of the row keyed `selected_item` in `treeview`,
// keeping the row's other values; a row that has left the list is not looked for further.
void update_tag(QComboBox* tag_combobox, QTreeWidget* treeview, const QString& selected_item);

}  // namespace sonobrix::preview
