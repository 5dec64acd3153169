// What a records operation did: done, or why not, in a sentence a view can show as it is. The kind lets a
// view word the message in its own language or pick its exit status.
#pragma once

#include <QString>
#include <utility>

namespace records {

enum class Problem {
    None,
    CannotOpen,     // the database or file cannot be opened or created
    NeedsPassword,  // the server asks for a password none was found for (a view may ask and open again)
    WrongSchema,    // the database is no calibration record, or of another schema version
    NotFound,       // no session of that id
    Refused,        // the change is not allowed (a finished session, another session's id)
    Conflict,       // the session was saved by another since it was loaded: load it again, nothing kept
    WriteFailed,    // a write failed and was rolled back, or a file could not be written whole
    ReadFailed,     // a query or a file read failed
    BadFile,        // a session file that is corrupt, foreign or of another version
    NeedsGui,       // the certificate needs a QGuiApplication (fonts)
};

struct Status {
    Problem problem = Problem::None;
    QString message;  // empty when done

    bool ok() const { return problem == Problem::None; }
    explicit operator bool() const { return ok(); }

    static Status Done() { return {}; }
    static Status Fail(Problem problem, QString message) { return {problem, std::move(message)}; }
};

}  // namespace records
