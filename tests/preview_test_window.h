// The part of the main window a preview builds into, for the preview's widget tests: the frames
// "Image preview" and "DICOM Attributes" and an ordered list of nine values a row.
#pragma once

#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QMainWindow>
#include <QTreeWidget>
#include <memory>

#include "core/app_state.h"
#include "core/workers.h"

namespace sonobrix::test_support {

// Runs the steps handed to the UI thread, and the steps those hand over in turn.
inline void pump() {
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
}

// Lets every worker finish (the frame drawings among them) and runs what they handed over.
inline void settle() {
  for (int i = 0; i < 3; ++i) {
    wait_for_workers();
    pump();
  }
}

// A window holding `frame_2`, `frame_3` and the ordered list, each recorded in `state`, which
// also takes the window as its `root`.
inline std::unique_ptr<QMainWindow> make_preview_window(AppState& state) {
  auto root = std::make_unique<QMainWindow>();
  auto* central = new QWidget(root.get());
  root->setCentralWidget(central);
  auto* grid = new QGridLayout(central);
  state.root = root.get();
  state.frame_2 = new QGroupBox(QStringLiteral("Image preview"), central);
  state.frame_3 = new QGroupBox(QStringLiteral("DICOM Attributes"), central);
  grid->addWidget(state.frame_2, 0, 0);
  grid->addWidget(state.frame_3, 0, 1);
  auto* ordered = new QTreeWidget(central);
  ordered->setColumnCount(9);
  state.ordered_files_treeview = ordered;
  return root;
}

}  // namespace sonobrix::test_support
