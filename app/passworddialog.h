#pragma once
#include <QDialog>

class QCheckBox;
class QLineEdit;

// Asks for the database password, masked, with the choice to remember it in
// the desktop's secret store.
class PasswordDialog : public QDialog
{
    Q_OBJECT
public:
    PasswordDialog(const QString &databasePath, bool offerRemember);
    QString Password() const;
    bool Remember() const;

private:
    QLineEdit *m_password;
    QCheckBox *m_remember;
};
