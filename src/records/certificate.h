// The calibration certificate (a PDF) and the raw readings beside it (CSV), made from a session.
//
// The PDF needs fonts, and Qt finds fonts only through a QGuiApplication: under a bare QCoreApplication
// WriteCertificatePdf refuses (NeedsGui) instead of aborting. A program without a window creates a
// QGuiApplication on the "offscreen" platform for it (CertificateNeedsGui() says whether the running
// application is enough). Each file is written whole or not at all: a temporary file beside it is
// renamed into place, so an unwritable folder or a full disk leaves no part of a file and an existing
// file as it was.
#pragma once

#include <QGuiApplication>
#include <QString>
#include <memory>

#include "calibration/calibration.h"
#include "records/status.h"

namespace records {

// True when the running application cannot lay out a PDF (none, or a QCoreApplication).
bool CertificateNeedsGui();

// The application a program without a window makes in place of its QCoreApplication before it writes a
// certificate: a QGuiApplication on the offscreen platform (no display needed), unless QT_QPA_PLATFORM
// names another. Call it where the QCoreApplication would be made, with the same arguments.
std::unique_ptr<QGuiApplication> MakeCertificateApplication(int& argc, char** argv);

// The family the certificate is set in: the window's Song-style CJK face, else a CJK sans face; empty
// when none is installed (Chinese would print as boxes). Needs a QGuiApplication.
QString CertificateFontFamily();

// The certificate's text as HTML (a view can preview it); the PDF is this, laid out on A4.
QString CertificateHtml(const cal::Session& session);

Status WriteCertificatePdf(const QString& path, const cal::Session& session);

// RFC 4180, UTF-8, CR LF. One row per reading per chosen channel: session, hardware_id, point, phase,
// reference_c, sample, time (ISO 8601, local with offset), seconds, channel, temperature_c,
// resistance_ohm, fault (empty when the reading was good).
QString RawReadingsCsv(const cal::Session& session);
Status WriteRawReadingsCsv(const QString& path, const cal::Session& session);

}  // namespace records
