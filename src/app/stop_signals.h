// SIGINT, SIGTERM and SIGHUP (Ctrl+C, a kill, a closed terminal) end the program as closing its
// windows does: the main window's unload closes the port, which clears its exclusive flag and
// removes its lock file. The handler only writes the signal's number into a socket pair; the work
// happens in the event loop. A second signal of the same kind ends the program at once.
#pragma once

#include <QObject>

// Call once, after the application object exists. The returned object watches the socket pair;
// it belongs to the application.
QObject* EndOnStopSignals();
