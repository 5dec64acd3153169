// The records' tests run under a QGuiApplication on the offscreen platform: the certificate needs fonts.
// Run with --certificate-under-core-app FILE, the program instead tries the certificate under a bare
// QCoreApplication and exits 0 when that is refused as it should be, without any file left; with
// --certificate-application FILE, it makes the application a program without a window makes for a
// certificate (no display, no platform named) and exits 0 when the certificate is written.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <cstring>

#include "pg_server.h"
#include "records/certificate.h"
#include "session_samples.h"

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--certificate-under-core-app") == 0) {
        QCoreApplication app(argc, argv);
        const QString path = QString::fromLocal8Bit(argv[2]);
        const records::Status status = records::WriteCertificatePdf(path, recordstest::FinishedTwoPoint());
        const bool refused = status.problem == records::Problem::NeedsGui && records::CertificateNeedsGui();
        return refused && !QFileInfo::exists(path) ? 0 : 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "--certificate-application") == 0) {
        qunsetenv("QT_QPA_PLATFORM");
        qunsetenv("DISPLAY");
        qunsetenv("WAYLAND_DISPLAY");
        const auto app = records::MakeCertificateApplication(argc, argv);
        const QString path = QString::fromLocal8Bit(argv[2]);
        const records::Status status = records::WriteCertificatePdf(path, recordstest::FinishedTwoPoint());
        return status.ok() && QFileInfo(path).size() > 0 ? 0 : 1;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new recordstest::PgServerEnvironment);
    return RUN_ALL_TESTS();
}
