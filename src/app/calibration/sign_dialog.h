// The 签发 dialog: who signs a finished session off and in what role, and the signer's name typed again
// at the moment of signing, which must be the name given. The dialog only asks; the window signs through
// the records.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

namespace calwin {

class SignDialog : public QDialog {
    Q_OBJECT
  public:
    // `what` names the session signed (its unit and when it was calibrated).
    SignDialog(const QString& what, QWidget* parent = nullptr);

    QString Name() const;
    QString Role() const;

    // Why the entries cannot sign yet (empty: they can): a name and a role are needed, and the name
    // typed again must be the same.
    static QString Problem(const QString& name, const QString& role, const QString& again);

    void accept() override;

  private:
    QLineEdit* m_name = nullptr;
    QLineEdit* m_role = nullptr;
    QLineEdit* m_again = nullptr;
    QLabel* m_problem = nullptr;
};

}  // namespace calwin
