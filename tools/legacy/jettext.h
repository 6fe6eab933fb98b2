#pragma once
#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <functional>
#include <optional>

// Text as Jet stores it. Jet 4 keeps UCS-2, sometimes in its compressed
// form; Jet 3 keeps bytes of the code page the file was written under.
namespace legacy {

// Decodes Jet 4 text. Empty when the bytes do not make whole, valid
// characters (nothing is replaced by a question mark).
std::optional<QString> DecodeJet4Text(const unsigned char *data, qsizetype size);

// The bytes of a memo value from its field in the row: a 12-byte header (a
// length with two flag bits, then a pointer), followed by the bytes when the
// memo is short; else they lie in one long-value row, or in a chain of them
// that each start with the pointer to the next. `longValueRow` fetches the
// row a pointer names. Empty when the parts do not add up to the length.
std::optional<QByteArray> MemoBytes(const unsigned char *field, qsizetype size,
                                    const std::function<std::optional<QByteArray>(quint32 pointer)> &longValueRow);

// Decodes Jet 3 text under the code page mdbtools also assumes: Windows-1252,
// or the one named by the environment variable MDB_JET3_CHARSET.
class Jet3TextDecoder
{
public:
    Jet3TextDecoder();
    // Empty when a byte has no character in the code page.
    std::optional<QString> Decode(const unsigned char *data, qsizetype size);

private:
    QStringDecoder m_decoder;
};

} // namespace legacy
