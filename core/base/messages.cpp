/*
 * Passes messages to the installed handler or, without one, prints them to standard error.
 */
#include "messages.h"
#include <cstdio>

namespace base {

namespace {
MessageHandler &handler()
{
    static MessageHandler h;
    return h;
}
} // namespace

void MsgBox(const QString &text, const QString &title, MessageKind kind)
{
    if (handler()) {
        handler()(text, title, kind);
        return;
    }
    std::fprintf(stderr, "%s: %s\n", qPrintable(title), qPrintable(text));
}

MessageHandler SetMessageHandler(MessageHandler h)
{
    // Moving the handler out leaves its state unspecified, so the next line must set it.
    MessageHandler previous = std::move(handler());
    handler() = std::move(h);
    return previous;
}

} // namespace base
