#include "jettext.h"
#include "core/base/failure.h"
#include <QByteArray>
#include <QtEndian>

namespace legacy {

std::optional<QString> DecodeJet4Text(const unsigned char *data, qsizetype size)
{
    QString text;
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
        // Compressed: one byte a character whose high byte is zero; a zero
        // byte switches between that and plain two-byte characters.
        // At most a character a byte, written in place.
        text.resize(size);
        char16_t *const out = reinterpret_cast<char16_t *>(text.data());
        qsizetype length = 0;
        bool compressed = true;
        for (qsizetype i = 2; i < size;) {
            if (data[i] == 0) {
                compressed = !compressed;
                ++i;
            } else if (compressed) {
                out[length++] = char16_t(data[i]);
                ++i;
            } else if (i + 1 < size) {
                out[length++] = char16_t(data[i] | (data[i + 1] << 8));
                i += 2;
            } else {
                return std::nullopt;
            }
        }
        text.truncate(length);
    } else {
        if (size % 2 != 0)
            return std::nullopt;
        text.resize(size / 2);
        char16_t *const out = reinterpret_cast<char16_t *>(text.data());
        for (qsizetype i = 0; i < size / 2; ++i)
            out[i] = char16_t(data[2 * i] | (data[2 * i + 1] << 8));
    }
    if (!QStringView(text).isValidUtf16())
        return std::nullopt;
    return text;
}

std::optional<QByteArray> MemoBytes(const unsigned char *field, qsizetype size,
                                    const std::function<std::optional<QByteArray>(quint32 pointer)> &longValueRow)
{
    constexpr qsizetype HeaderSize = 12;
    constexpr quint32 Inline = 0x80000000u;
    constexpr quint32 OneRow = 0x40000000u;
    constexpr quint32 LengthMask = 0x3FFFFFFFu;
    if (size < HeaderSize)
        return std::nullopt;
    const quint32 header = qFromLittleEndian<quint32>(field);
    const auto length = qsizetype(header & LengthMask);
    quint32 pointer = qFromLittleEndian<quint32>(field + 4);
    switch (header & ~LengthMask) {
    case Inline:
        if (length > size - HeaderSize)
            return std::nullopt;
        return QByteArray(reinterpret_cast<const char *>(field + HeaderSize), length);
    case OneRow: {
        const std::optional<QByteArray> row = longValueRow(pointer);
        if (!row || row->size() < length)
            return std::nullopt;
        return row->left(length);
    }
    case 0: {
        QByteArray bytes;
        while (pointer != 0 && bytes.size() < length) {
            const std::optional<QByteArray> row = longValueRow(pointer);
            if (!row || row->size() < 4)
                return std::nullopt;
            pointer = qFromLittleEndian<quint32>(row->constData());
            bytes.append(row->constData() + 4, row->size() - 4);
        }
        if (bytes.size() != length)
            return std::nullopt;
        return bytes;
    }
    default: return std::nullopt;
    }
}

static QByteArray Jet3CodePage()
{
    const QByteArray named = qgetenv("MDB_JET3_CHARSET");
    return named.isEmpty() ? QByteArray("windows-1252") : named;
}

Jet3TextDecoder::Jet3TextDecoder() : m_decoder(Jet3CodePage().constData(), QStringDecoder::Flag::Stateless)
{
    if (!m_decoder.isValid())
        throw Failure(QStringLiteral("The code page %1 for Access 97 texts is not known on this system.")
                          .arg(QString::fromLatin1(Jet3CodePage())));
}

std::optional<QString> Jet3TextDecoder::Decode(const unsigned char *data, qsizetype size)
{
    QString text = m_decoder.decode(QByteArrayView(data, size));
    if (m_decoder.hasError()) {
        m_decoder.resetState();
        return std::nullopt;
    }
    return text;
}

} // namespace legacy
