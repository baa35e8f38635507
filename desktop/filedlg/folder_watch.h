#pragma once
// A file dialog the program keeps between runs follows changes in its folders only while it is shown:
// hidden, its file-system model watches nothing (a busy folder would otherwise keep the idle program
// re-reading it), and each time it is shown it reads its folder afresh.
class QFileDialog;

void WatchFoldersOnlyWhileShown(QFileDialog& dialog);
