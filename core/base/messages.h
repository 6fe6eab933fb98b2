#pragma once
#include <QString>
#include <functional>

// The program's one message box. Core code calls MsgBox; the window layer
// installs the handler that shows a real box, tests install one that records.
namespace base {

enum class MessageKind { Warning = 48, Information = 64 };

using MessageHandler = std::function<void(const QString &text, const QString &title, MessageKind kind)>;

void MsgBox(const QString &text, const QString &title, MessageKind kind);

// Installs a handler and returns the previous one. Without a handler the
// message goes to standard error (the database tool).
MessageHandler SetMessageHandler(MessageHandler handler);

} // namespace base
