// Texts that fit their control: a value too wide for its box at the form's size is drawn in a
// smaller size of the same face, so it is never cut into something that reads as another number.
#pragma once

class QAbstractButton;
class QComboBox;
class QLineEdit;

// Below this a text is left at this size (and the box scrolls as usual).
inline constexpr double kSmallestFitPoints = 6.0;

// Fits the box's text now and after every change of it; a text that fits keeps the form's size.
void KeepFitting(QLineEdit* edit);
// Sizes each entry's font so that it fits, and the list's own (its label's) to the chosen entry, from
// now on; call again when the entries change.
void FitListEntries(QComboBox* list);
// Sizes a button's or check box's font so that its caption fits; a caption that fits keeps the
// form's size. For captions of another language than the form's, which were not drawn to fit.
void FitCaption(QAbstractButton* button);
