#include "passworddialog.h"
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

PasswordDialog::PasswordDialog(const QString &databasePath, bool offerRemember) : m_offerRemember(offerRemember)
{
    setWindowTitle(QStringLiteral("Kestrune Quorvane"));
    auto *layout = new QVBoxLayout(this);
    auto *prompt = new QLabel(QStringLiteral("Enter the password of the database\n%1").arg(databasePath), this);
    m_password = new QLineEdit(this);
    m_password->setEchoMode(QLineEdit::Password);
    m_remember = new QCheckBox(QStringLiteral("&Remember the password on this computer"), this);
    m_remember->setVisible(offerRemember);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(prompt);
    layout->addWidget(m_password);
    layout->addWidget(m_remember);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

QString PasswordDialog::Password() const
{
    return m_password->text();
}

void PasswordDialog::Clear()
{
    m_password->clear();
}

// Read after exec() has returned, when the dialog and its box are hidden:
// whether the box was offered is the dialog's own flag, not its visibility.
bool PasswordDialog::Remember() const
{
    return m_offerRemember && m_remember->isChecked();
}

std::optional<startup::TypedPassword> DialogPrompt::Ask(const QString &databasePath)
{
    PasswordDialog dialog(databasePath, true);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    startup::TypedPassword typed{dialog.Password(), dialog.Remember()};
    // The box keeps no copy for as long as the dialog lives.
    dialog.Clear();
    return typed;
}
