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
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "calibration/calibration.h"
#include "records/lab_profile.h"
#include "records/status.h"

namespace records {

// True when the running application cannot lay out a PDF (none, or a QCoreApplication).
bool CertificateNeedsGui();

// The application a program without a window makes in place of its QCoreApplication before it writes a
// certificate: a QGuiApplication on the offscreen platform (no display needed), unless QT_QPA_PLATFORM
// names another. Call it where the QCoreApplication would be made, with the same arguments.
std::unique_ptr<QGuiApplication> MakeCertificateApplication(int& argc, char** argv);

// The family the certificate's Chinese is set in: a CJK face whose character map gives each glyph one
// ideograph (WenQuanYi Micro Hei, Droid Sans Fallback), so that the PDF's text layer, which Qt's PDF
// writer maps from each glyph back to the lowest character that has it, holds 一 and 人 and not the
// Kangxi radicals ⼀ and ⼈ that Noto CJK draws with the same glyphs; else the window's Song-style face,
// else any CJK face; empty when none is installed (Chinese would print as boxes). Needs a
// QGuiApplication.
QString CertificateFontFamily();

enum class CertificateLanguage { Chinese, English };
// "zh", "en": the command line's names.
std::optional<CertificateLanguage> ParseCertificateLanguage(const std::string& name);

struct CertificateOptions {
    CertificateLanguage language = CertificateLanguage::Chinese;
    LabProfile lab;             // no name: the lab's block says that no profile was given
    std::int64_t issuedMs = 0;  // the date of issue; 0: now
};

// A note of the session (which the procedure keeps in English) in the certificate's language.
QString CertificateNote(const std::string& note, CertificateLanguage language);

// Whether a session's certificate is a draft: the calibration is not finished (decided, or decided
// and restored). A draft says so on every page.
bool CertificateIsDraft(const cal::Session& session);

// The certificate's text as HTML (a view can preview it); the PDF is this, laid out on A4.
QString CertificateHtml(const cal::Session& session, const CertificateOptions& options = {});

Status WriteCertificatePdf(const QString& path, const cal::Session& session,
                           const CertificateOptions& options = {});

// RFC 4180, UTF-8, CR LF. One row per reading per chosen channel: session, hardware_id, point, phase,
// reference_c, sample, time (ISO 8601, local with offset), seconds, channel, temperature_c,
// resistance_ohm, fault (empty when the reading was good).
QString RawReadingsCsv(const cal::Session& session);
Status WriteRawReadingsCsv(const QString& path, const cal::Session& session);

}  // namespace records
