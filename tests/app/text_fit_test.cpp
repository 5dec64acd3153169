// The widest text each control can show reads whole: every port entry up to COM100, every list
// entry, and the widest value each field can be given, measured from how the control draws it.
#include "text_fit.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QFile>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <vector>

#include "form_fonts.h"
#include "language.h"
#include "sim_process.h"
#include "window_harness.h"

namespace {

// The span the line edit draws its text over: from the cursor before the first character to the
// cursor after the last, each taken with the box scrolled to show that cursor. A cut text spans
// less than its width.
double DrawnSpan(QLineEdit* edit) {
    edit->end(false);
    edit->grab();  // the scroll offset is worked out when the box paints
    const int right = edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().x();
    edit->home(false);
    edit->grab();
    const int left = edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().x();
    return right - left;
}

// Whether the entry fits the label area that the style gives the list, in the given font.
bool EntryFits(QComboBox* list, const QString& entry, const QFont& font) {
    QStyleOptionComboBox opt;
    opt.initFrom(list);
    opt.frame = list->hasFrame();
    const QRect field =
        list->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, list);
    return QFontMetrics(font).horizontalAdvance(entry) <= field.width() - 2;
}

// Each entry reads whole in the label while it is chosen and in the open list in its own font, and an
// entry that fits at the form's size is drawn at it, whatever its neighbours need.
void ExpectEveryEntryReadsWhole(frmMain& window) {
    for (QComboBox* list : window.findChildren<QComboBox*>()) {
        const double formPoints = list->property(kPointSizeProperty).toDouble();
        const int chosen = list->currentIndex();
        for (int i = 0; i < list->count(); ++i) {
            const QString entry = list->itemText(i);
            SCOPED_TRACE(list->objectName().toStdString() + ": " + entry.toStdString());
            list->setCurrentIndex(i);
            EXPECT_TRUE(EntryFits(list, entry, list->font())) << "chosen, at " << list->font().pointSizeF();
            const QVariant own = list->itemData(i, Qt::FontRole);
            const QFont inList = own.isValid() ? qvariant_cast<QFont>(own) : list->font();
            EXPECT_TRUE(EntryFits(list, entry, inList)) << "in the open list, at " << inList.pointSizeF();
            EXPECT_GE(list->font().pointSizeF(), kSmallestFitPoints);
            QFont atFormSize = list->font();
            atFormSize.setPointSizeF(formPoints);
            if (formPoints > 0 && EntryFits(list, entry, atFormSize)) {
                EXPECT_DOUBLE_EQ(list->font().pointSizeF(), formPoints);
                EXPECT_DOUBLE_EQ(inList.pointSizeF(), formPoints);
            }
        }
        list->setCurrentIndex(chosen);
    }
}

class TextFit : public ::testing::Test {
  protected:
    void SetUp() override {
        // Ports COM1, COM99 and COM100 that open: pseudo-terminals whose device end the test holds.
        for (int port : {1, 99, 100}) {
            const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
            ASSERT_GE(master, 0);
            ASSERT_EQ(::grantpt(master), 0);
            ASSERT_EQ(::unlockpt(master), 0);
            ASSERT_TRUE(QFile::link(QString::fromLocal8Bit(::ptsname(master)), ports.Link(port)));
            masters.push_back(master);
        }
        window = std::make_unique<frmMain>();
        window->show();
        QCoreApplication::processEvents();
    }
    void TearDown() override {
        window.reset();
        for (int m : masters) ::close(m);
    }

    PortDir ports;
    SettingsFolder settings;
    MessageCapture boxes;
    std::unique_ptr<frmMain> window;
    std::vector<int> masters;
};

TEST_F(TextFit, EveryListEntryReadsWhole) {
    QComboBox* port = List(*window, "ComboPort");
    ASSERT_EQ(port->count(), 3);
    EXPECT_EQ(port->itemText(1), QStringLiteral("COM99"));
    ExpectEveryEntryReadsWhole(*window);
}

// In English the baud rate list's first entry, "Unsupported", is much wider than the rates: it is
// drawn smaller alone, and the rates keep the form's size.
TEST_F(TextFit, InEnglishALongEntryLeavesTheOthersAtTheFormsSize) {
    window.reset();
    ASSERT_TRUE(ktr::InstallTranslations(ktr::Language::English));
    window = std::make_unique<frmMain>();
    window->show();
    QCoreApplication::processEvents();
    QComboBox* rates = List(*window, "bt");
    ASSERT_EQ(rates->itemText(0), QStringLiteral("Unsupported"));
    ExpectEveryEntryReadsWhole(*window);
    rates->setCurrentIndex(rates->findText(QStringLiteral("115200")));
    EXPECT_DOUBLE_EQ(rates->font().pointSizeF(), rates->property(kPointSizeProperty).toDouble());
    window.reset();
    ASSERT_TRUE(ktr::InstallTranslations(ktr::Language::Chinese));
}

TEST_F(TextFit, TheWidestValueOfEveryFieldReadsWholeAndShortOnesKeepTheFormsSize) {
    struct Case {
        const char* prefix;  // the fields whose names begin so
        QStringList widest;  // the widest texts the tool writes into them, or a user gives them
    };
    const Case cases[] = {
        {"CH", {"-3276.8", "-327.68", "错误"}},
        {"NtcTemp", {"-3276.8", "错误"}},
        {"just", {"-327.68"}},
        {"Array_type_CH", {"65535", "-32768"}},
        {"RES", {"4294967295"}},
        {"random_ID", {"65535"}},
        {"fhGPRSaddr", {"65535"}},
        {"Slaveaddr", {"255"}},
    };
    int checked = 0;
    for (const Case& c : cases) {
        for (QLineEdit* edit : window->findChildren<QLineEdit*>()) {
            if (!edit->objectName().startsWith(QLatin1String(c.prefix))) continue;
            const double formPoints = edit->property(kPointSizeProperty).toDouble();
            for (const QString& text : c.widest) {
                SCOPED_TRACE(edit->objectName().toStdString() + " = " + text.toStdString());
                edit->setText(text);
                const double width = QFontMetricsF(edit->font()).horizontalAdvance(text);
                EXPECT_GE(DrawnSpan(edit), width - 1.0) << "drawn at " << edit->font().pointSizeF() << " pt";
                EXPECT_GE(edit->font().pointSizeF(), kSmallestFitPoints);
                ++checked;
            }
            edit->setText(QStringLiteral("25"));
            EXPECT_DOUBLE_EQ(edit->font().pointSizeF(), formPoints) << edit->objectName().toStdString();
        }
    }
    EXPECT_GE(checked, 40);
}

}  // namespace
