#pragma once

#include "focuser/IFocuserChooser.h"

class QWidget;

namespace vexalo {

// The chooser the program's Link uses: the focuser chooser dialog over `owner`, searching INDI
// servers and the ASCOM Alpaca discovery for real. Tests put a chooser of their own in its place
// with SetFocuserChooser; null puts the dialog back. A chooser set is not owned and must stay
// alive while it is set.
IFocuserChooser& FocuserChooser(QWidget* owner);
void SetFocuserChooser(IFocuserChooser* chooser);

}  // namespace vexalo
