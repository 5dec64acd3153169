// Marks a text that the window shows in its own language. The layers below the window have no Qt, so
// the mark leaves the text as it is: lupdate, told that KTR_TR_NOOP is QT_TRANSLATE_NOOP, finds it, and
// the window translates it where it shows it (QCoreApplication::translate with the same context).
#pragma once

#define KTR_TR_NOOP(context, text) text
