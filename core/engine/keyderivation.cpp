/*
 * Turns a password into the key text SQLCipher takes, and reads from a file's salt how that has to
 * be done. A new file gets a salt that records its parameters, and the key is derived with the
 * same ones; for an existing file the salt is read first and decides between Argon2id and passing
 * the password on unchanged. Both ways share one derivation step, which wipes its working copies.
 * The only state shared across calls is the setting for new files.
 */
#include "keyderivation.h"
#include "core/base/failure.h"
#include <QFile>
#include <QRandomGenerator>
#include <argon2.h>
#include <atomic>
#include <cstring>
#include <sqlite3.h>
#include <sys/mman.h>

namespace keyderivation {

namespace {

// A salt without this prefix is taken for one of the old derivation, so changing these bytes would
// shut out the files already made with them.
constexpr char Tag[] = {'K', 'Q', '\x01'};
constexpr int TagSize = 3;
constexpr int RandomPart = SaltSize - TagSize - 3;

// Bounds on what a file may ask for: a damaged or hostile header must not make
// the program allocate the whole machine, nor spin for minutes.
constexpr quint32 MostMemoryLog2 = 21; // 2 GiB
constexpr quint32 MostPasses = 64;
constexpr quint32 MostLanes = 16;

// Zero means not set, and Standard applies. One packed value lets a reader on another thread see
// all three parameters from the same call.
std::atomic<quint64> g_forNewFiles{0};

quint64 Pack(const Params &p)
{
    // Memory takes the upper 32 bits, passes bits 16 to 31 and lanes bits 0 to 15, so passes and
    // lanes must each stay below 65536.
    return (quint64(p.memoryKiB) << 32) | (quint64(p.passes) << 16) | p.lanes;
}

int Log2(quint32 value)
{
    // Rounds up: 131072 gives 17, and so does 100000. The value must not exceed 2^31, the highest
    // power the shift reaches.
    int n = 0;
    while ((1u << n) < value)
        ++n;
    return n;
}

void WipeBytes(void *data, size_t size)
{
    // Unlike a plain memset, explicit_bzero is not optimised away when the memory is not read
    // again.
    if (size)
        explicit_bzero(data, size);
}

} // namespace

Params ForNewFiles()
{
    const quint64 packed = g_forNewFiles.load();
    if (!packed)
        return Standard;
    return {quint32(packed >> 32), quint32((packed >> 16) & 0xffff), quint32(packed & 0xffff)};
}

void SetForNewFiles(const Params &params)
{
    // The memory must be a power of two and all three within the bounds of ParamsOf. The salt
    // keeps only the rounded-up logarithm, so a key made with 100000 KiB would be derived with
    // 131072 at the next opening.
    g_forNewFiles.store(Pack(params));
}

QByteArray NewSalt(const Params &params)
{
    // Standard gives the tag and then the bytes 17, 4 and 2.
    QByteArray salt(Tag, TagSize);
    salt.append(char(Log2(params.memoryKiB)));
    salt.append(char(params.passes));
    salt.append(char(params.lanes));
    QByteArray random(RandomPart, Qt::Uninitialized);
    QRandomGenerator::system()->generate(random.begin(), random.end());
    return salt + random;
}

std::optional<Params> ParamsOf(const QByteArray &salt)
{
    if (salt.size() < SaltSize || !salt.startsWith(QByteArray(Tag, TagSize)))
        return std::nullopt;
    const quint32 memoryLog2 = quint8(salt[TagSize]);
    // The byte can be as high as 255, so the shift is capped at 31 to stay defined; the check
    // below uses the uncapped value. Argon2 itself needs 8 KiB for each lane.
    const Params params{1u << std::min<quint32>(memoryLog2, 31), quint8(salt[TagSize + 1]), quint8(salt[TagSize + 2])};
    if (memoryLog2 > MostMemoryLog2 || params.passes < 1 || params.passes > MostPasses || params.lanes < 1
        || params.lanes > MostLanes || params.memoryKiB < 8 * params.lanes)
        return std::nullopt;
    return params;
}

QByteArray Argon2id(const QByteArray &password, const QByteArray &salt, const Params &params, int length,
                    const QByteArray &secret, const QByteArray &associated)
{
    QByteArray out(length, Qt::Uninitialized);
    // The library's struct wants non-const pointers. Going through constData keeps the array from
    // detaching, which would leave another copy of the password.
    auto bytes = [](const QByteArray &a) { return reinterpret_cast<uint8_t *>(const_cast<char *>(a.constData())); };
    argon2_context context{};
    context.out = bytes(out);
    context.outlen = uint32_t(out.size());
    context.pwd = bytes(password);
    context.pwdlen = uint32_t(password.size());
    context.salt = bytes(salt);
    context.saltlen = uint32_t(salt.size());
    context.secret = secret.isEmpty() ? nullptr : bytes(secret);
    context.secretlen = uint32_t(secret.size());
    context.ad = associated.isEmpty() ? nullptr : bytes(associated);
    context.adlen = uint32_t(associated.size());
    context.t_cost = params.passes;
    context.m_cost = params.memoryKiB;
    // Lanes are part of the result, threads only of the speed: another lane count gives another
    // key.
    context.lanes = params.lanes;
    context.threads = params.lanes;
    context.version = ARGON2_VERSION_13;
    context.flags = ARGON2_DEFAULT_FLAGS;
    const int rc = argon2_ctx(&context, Argon2_id);
    if (rc != ARGON2_OK) {
        Wipe(out);
        throw Failure(
            QStringLiteral("The file's key could not be derived: %1.").arg(QString::fromUtf8(argon2_error_message(rc))));
    }
    return out;
}

bool IsRawKey(const QString &key)
{
    const qsizetype digits = 2 * (KeySize + SaltSize);
    if (key.size() != digits + 3 || !key.startsWith(QLatin1String("x'"), Qt::CaseInsensitive) || !key.endsWith(u'\''))
        return false;
    // isxdigit is defined only for values an unsigned char holds, so other characters are refused
    // first. The digits number 96, for 32 key bytes and 16 salt bytes.
    for (qsizetype i = 2; i < digits + 2; ++i)
        if (key[i].unicode() > 0x7f || !isxdigit(key[i].unicode()))
            return false;
    return true;
}

QString RawKey(const QByteArray &key, const QByteArray &salt)
{
    QByteArray hex = (key + salt).toHex();
    QString text = QStringLiteral("x'") + QString::fromLatin1(hex) + u'\'';
    Wipe(hex);
    return text;
}

namespace {

// The raw key for the salt, no copy of the password or the key left behind.
QString DerivedKey(const QString &password, const QByteArray &salt, const Params &params)
{
    QByteArray utf8 = password.toUtf8();
    QByteArray key;
    try {
        key = Argon2id(utf8, salt, params);
    } catch (...) {
        Wipe(utf8);
        throw;
    }
    Wipe(utf8);
    QString raw = RawKey(key, salt);
    Wipe(key);
    return raw;
}

} // namespace

QString NewFileKey(const QString &password)
{
    // Read once, so that the salt records the very parameters the key is derived with.
    const Params params = ForNewFiles();
    return DerivedKey(password, NewSalt(params), params);
}

QString FileKey(const QString &passwordOrKey, const QByteArray &header)
{
    if (IsRawKey(passwordOrKey))
        return passwordOrKey;
    const QByteArray salt = header.left(SaltSize);
    const std::optional<Params> params = ParamsOf(salt);
    return params ? DerivedKey(passwordOrKey, salt, *params) : passwordOrKey;
}

KeysBySalt::~KeysBySalt()
{
    // A key that a caller still holds is shared, so Wipe then only drops this reference.
    for (auto &[salt, key] : m_keys)
        Wipe(key);
}

QString KeysBySalt::For(const QString &path)
{
    // An unreadable file gives an empty salt, for which FileKey returns the password itself.
    const QByteArray salt = SaltOf(path);
    for (const auto &[known, key] : m_keys)
        if (known == salt)
            return key;
    m_keys.append({salt, FileKey(m_password, salt)});
    return m_keys.constLast().second;
}

QByteArray SaltOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(SaltSize);
}

bool UsesOldDerivation(const QString &path)
{
    // Also true for a file that cannot be read or is shorter than a salt.
    return !ParamsOf(SaltOf(path));
}

int SetKey(sqlite3 *db, const QString &key)
{
    QByteArray bytes = key.toUtf8();
    const int rc = sqlite3_key(db, bytes.constData(), int(bytes.size()));
    Wipe(bytes);
    return rc;
}

int ChangeKey(sqlite3 *db, const QString &key)
{
    QByteArray bytes = key.toUtf8();
    const int rc = sqlite3_rekey(db, bytes.constData(), int(bytes.size()));
    Wipe(bytes);
    return rc;
}

QString Describe(const QByteArray &salt)
{
    const std::optional<Params> params = ParamsOf(salt);
    if (!params)
        return QStringLiteral("PBKDF2-HMAC-SHA1, 64,000 rounds (the old one, replaced after the program's next "
                              "daily backup)");
    const QString memory = params->memoryKiB >= 1024 && params->memoryKiB % 1024 == 0
                               ? QStringLiteral("%1 MiB").arg(params->memoryKiB / 1024)
                               : QStringLiteral("%1 KiB").arg(params->memoryKiB);
    return QStringLiteral("Argon2id, %1, %2 passes, %3 lanes").arg(memory).arg(params->passes).arg(params->lanes);
}

void Wipe(QString &secret)
{
    // Overwriting shared characters would destroy the other holders' text. It has to come before
    // clear, which lets go of the buffer.
    if (secret.isDetached())
        WipeBytes(const_cast<QChar *>(secret.constData()), size_t(secret.size()) * sizeof(QChar));
    secret.clear();
}

void Wipe(QByteArray &secret)
{
    if (secret.isDetached())
        WipeBytes(const_cast<char *>(secret.constData()), size_t(secret.size()));
    secret.clear();
}

void Lock(const QString &secret)
{
    if (!secret.isEmpty())
        ::mlock(secret.constData(), size_t(secret.size()) * sizeof(QChar));
}

void Unlock(const QString &secret)
{
    // An emptied string has no address left to unlock, hence Unlock before Wipe.
    if (!secret.isEmpty())
        ::munlock(secret.constData(), size_t(secret.size()) * sizeof(QChar));
}

} // namespace keyderivation
