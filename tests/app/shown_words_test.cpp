// Words that more than one view shows come from one table each: how an exchange ended (the monitor's
// outcome line and the calibration window's messages) and why a channel failed (the calibration
// window's notes and the certificate).
#include <gtest/gtest.h>

#include <QSet>

#include "calibration/calibration_run.h"
#include "language.h"
#include "outcome_lines.h"
#include "records/certificate.h"
#include "records/fault_words.h"
#include "window_harness.h"

namespace {

// True as soon as one character lies in U+4E00 to U+9FFF, the main block of Chinese characters.
// Full-width punctuation such as U+FF0C does not count, and an empty text gives false, so callers
// check for emptiness separately.
bool HasChinese(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF) return true;
    return false;
}

// Kept by hand: a fault added to the enum is tested only once it is listed here too. None is left
// out because its text is empty, which the test checks on its own.
constexpr cal::ChannelFault kFaults[] = {
    cal::ChannelFault::NotChosen,   cal::ChannelFault::ErrorMarker,      cal::ChannelFault::OpenChannel,
    cal::ChannelFault::NoReading,   cal::ChannelFault::TooFewPoints,     cal::ChannelFault::NoSolution,
    cal::ChannelFault::BOutOfRange, cal::ChannelFault::OffsetOutOfRange, cal::ChannelFault::NotWritten,
};

// A solved session whose CH1 could not be solved for `fault`.
cal::Session SolvedWith(cal::ChannelFault fault) {
    cal::Session s;
    s.id = "S-1";
    s.identity.hardwareId = "42";
    s.setup.channels[0] = true;
    s.state = cal::SessionState::Solved;
    // The braces clear each channel's entry, so that CH1, at index 0, is the only one given a
    // fault here.
    cal::Proposal proposal{};
    proposal[0].fault = fault;
    s.proposal = proposal;
    return s;
}

TEST(ShownWords, EachChannelFaultHasOneWordingInTheWindowAndOnTheCertificate) {
    SettingsFolder settings;
    ASSERT_TRUE(ktr::InstallTranslations(ktr::Language::Chinese));
    EXPECT_TRUE(calwin::FaultText(cal::ChannelFault::None).isEmpty());
    QSet<QString> seen;
    for (const cal::ChannelFault fault : kFaults) {
        const QString words = QString::fromUtf8(records::FaultWords(fault));
        SCOPED_TRACE(words.toStdString());
        ASSERT_FALSE(words.isEmpty());
        // Looked up before the insert below; the other way round, every wording would find itself.
        EXPECT_FALSE(seen.contains(words)) << "two faults told alike";
        seen.insert(words);
        EXPECT_EQ(calwin::FaultText(fault), words);
        // The certificate is HTML, so the words are escaped before the search; a wording with < or
        // & would not be found in its raw form.
        EXPECT_TRUE(records::CertificateHtml(SolvedWith(fault)).contains(words.toHtmlEscaped()));
    }
    // The window translates them; the certificate never is.
    ASSERT_TRUE(ktr::InstallTranslations(ktr::Language::English));
    // FaultWords gives the same source words whatever language is installed, so the certificate is
    // still searched for them while FaultText has to change.
    for (const cal::ChannelFault fault : kFaults) {
        const QString words = QString::fromUtf8(records::FaultWords(fault));
        SCOPED_TRACE(words.toStdString());
        const QString english = calwin::FaultText(fault);
        // Needed beside the next check, which an empty text would pass.
        EXPECT_FALSE(english.isEmpty());
        EXPECT_FALSE(HasChinese(english)) << english.toStdString();
        EXPECT_TRUE(records::CertificateHtml(SolvedWith(fault)).contains(words.toHtmlEscaped()));
    }
    ASSERT_TRUE(ktr::InstallTranslations(ktr::Language::Chinese));
}

TEST(ShownWords, EveryOutcomeLineBeginsWithTheWordsOfItsOutcome) {
    SettingsFolder settings;
    Request read;
    read.name = QStringLiteral("R");
    read.frame = {0x01, 0x03, 0x00, 0x28, 0x00, 0x01, 0x04, 0x02};
    const ktr::Outcome outcomes[] = {ktr::Outcome::Good,      ktr::Outcome::NoReply,  ktr::Outcome::BadFrame,
                                     ktr::Outcome::Exception, ktr::Outcome::Mismatch, ktr::Outcome::Cancelled,
                                     ktr::Outcome::LineLost,  ktr::Outcome::NotKept};
    for (const ktr::Language language : {ktr::Language::Chinese, ktr::Language::English}) {
        ASSERT_TRUE(ktr::InstallTranslations(language));
        // A new set for each language: wordings must differ within one language, not between the
        // two.
        QSet<QString> seen;
        for (const ktr::Outcome outcome : outcomes) {
            const QString words = OutcomeWord(outcome);
            SCOPED_TRACE(words.toStdString());
            ASSERT_FALSE(words.isEmpty());
            EXPECT_FALSE(seen.contains(words)) << "two outcomes told alike";
            seen.insert(words);
            // Checks both directions: Chinese words need at least one Chinese character, English
            // words must have none.
            EXPECT_EQ(HasChinese(words), language == ktr::Language::Chinese);
            ExchangeEnd end;
            end.outcome = outcome;
            const QString line = OutcomeLine(read, end);
            // An outcome may have no line at all; the prefix is then not checked, only the word
            // above.
            if (!line.isEmpty()) {
                EXPECT_TRUE(line.startsWith(words + QStringLiteral(": "))) << line.toStdString();
            }
        }
    }
    ASSERT_TRUE(ktr::InstallTranslations(ktr::Language::Chinese));
}

}  // namespace
