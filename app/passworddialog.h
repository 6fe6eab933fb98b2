#pragma once
#include "opendatabase.h"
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
    void Clear();
    bool Remember() const;

private:
    QLineEdit *m_password;
    QCheckBox *m_remember;
    bool m_offerRemember;
};

// The prompt of the real program: the dialog above, modal.
class DialogPrompt : public startup::PasswordPrompt
{
public:
    std::optional<startup::TypedPassword> Ask(const QString &databasePath) override;
};
