/*
 * Builds the sign-off form in code and lets it close as accepted only when its three entries pass
 * a check. OK leads to accept(), which hands the raw texts to the static Problem(); a non-empty
 * answer is shown in red and the dialog stays open, an empty one goes on to the base class. Name()
 * and Role() read the fields live, so they hold checked entries only once the dialog has been
 * accepted.
 */
#include "calibration/sign_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace calwin {

SignDialog::SignDialog(const QString& what, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("CalSignDialog"));
    setWindowTitle(tr("签发"));
    // Room for the session's line (its unit and start) unbroken.
    setMinimumWidth(fontMetrics().horizontalAdvance(QLatin1Char('M')) * 36);
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(tr("签发 %1。签发后本次标定的记录不再更改。").arg(what), this);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    auto* form = new QFormLayout;
    auto edit = [this](const char* name) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QLatin1String(name));
        e->setMaxLength(64);  // what the records take of a name
        return e;
    };
    m_name = edit("CalSignName");
    m_role = edit("CalSignRole");
    m_role->setPlaceholderText(tr("如: 技术负责人"));
    m_again = edit("CalSignAgain");
    m_again->setToolTip(tr("签发时再次输入姓名，须与上面的姓名相同"));
    form->addRow(tr("姓名:"), m_name);
    form->addRow(tr("职责:"), m_role);
    form->addRow(tr("签名(再次输入姓名):"), m_again);
    layout->addLayout(form);
    m_problem = new QLabel(this);
    m_problem->setObjectName(QStringLiteral("CalSignProblem"));
    m_problem->setStyleSheet(QStringLiteral("QLabel { color: red; }"));
    m_problem->setWordWrap(true);
    layout->addWidget(m_problem);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(tr("签发"));
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("CalSignOk"));
    buttons->button(QDialogButtonBox::Cancel)->setText(tr("取消"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("CalSignCancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &SignDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &SignDialog::reject);
    layout->addWidget(buttons);
    // textEdited fires for the user's typing but not for setText() or clear(), so the message
    // survives accept() emptying m_again and goes at the next keystroke.
    for (QLineEdit* e : {m_name, m_role, m_again})
        connect(e, &QLineEdit::textEdited, m_problem, &QLabel::clear);
}

QString SignDialog::Name() const {
    return m_name->text().trimmed();
}

QString SignDialog::Role() const {
    return m_role->text().trimmed();
}

// Reports the first fault only, in form order. Two blank names would compare equal, so the
// emptiness test is what refuses them. Outer spaces are ignored on both sides, while case and
// inner spaces count.
QString SignDialog::Problem(const QString& name, const QString& role, const QString& again) {
    if (name.trimmed().isEmpty()) return tr("请填写签发人的姓名");
    if (role.trimmed().isEmpty()) return tr("请填写签发人的职责");
    if (again.trimmed() != name.trimmed()) return tr("再次输入的姓名与姓名不同，未签发");
    return QString();
}

void SignDialog::accept() {
    const QString problem = Problem(m_name->text(), m_role->text(), m_again->text());
    if (!problem.isEmpty()) {
        m_problem->setText(problem);
        // Follows the order of Problem(), so that the focus lands on the field the message is
        // about. A check added there needs its own branch here, or its failure would empty
        // m_again.
        QLineEdit* field = Name().isEmpty() ? m_name : Role().isEmpty() ? m_role : m_again;
        if (field == m_again) m_again->clear();
        field->setFocus();
        return;
    }
    QDialog::accept();
}

}  // namespace calwin
