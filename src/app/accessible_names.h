// Names for assistive technology and the keyboard's path through a window: every control gets a name
// of its own (its panel, its channel, its caption: "偏移值设置 CH3 读取") and its tip as description,
// and Tab walks the panels in reading order from the top left.
#pragma once

#include <QString>

class QWidget;

namespace ktr {

// The accessible name a control of the main form is given; "" for a control that is none of the
// window's actionable or value controls.
QString AccessibleNameOf(const QWidget& control);

// Names every button, check box, list and text box below root that has no name set explicitly, and
// gives each with a tip that tip as its description.
void NameControls(QWidget& root);

// Lists report their own name to assistive technology, as every other control does; Qt's own lists
// on Linux report their current entry as their name, which leaves them all unnamed to a reader. Call
// once after the QApplication exists.
void InstallAccessibleLists();

// Sets the Tab order of root's focusable controls: panel by panel in reading order (rows of panels
// from the top, left to right within a row), and within a panel row by row, left to right.
void OrderTabs(QWidget& root);

}  // namespace ktr
