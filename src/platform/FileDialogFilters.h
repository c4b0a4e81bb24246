#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "platform/FileChooser.h"

namespace vexalo {

// The type list as Qt's file dialogs take it. Qt reads a name filter as "Description (patterns)"
// with the patterns separated by spaces, so the patterns of an entry ("*.fts; *.fit; *.fits")
// take the place of a parenthesised part at the end of its description:
// "FITS (*.fts; *.fit; *.fits)" becomes "FITS (*.fts *.fit *.fits)".
QStringList FileDialogNameFilters(const std::vector<FileTypeFilter>& filters);

// The 1-based position of the name filter the dialog ended with; `fallback` when it is not one
// of the list (a dialog that reports no filter).
int FileDialogFilterIndex(const QStringList& nameFilters, const QString& selected, int fallback);

}  // namespace vexalo
