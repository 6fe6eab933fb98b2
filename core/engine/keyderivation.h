#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

struct sqlite3;

// How a file's key is made from its password. New files: Argon2id over the
// password and the file's own salt, handed to SQLCipher as a raw key. Files
// made before: SQLCipher 3's own derivation (PBKDF2-HMAC-SHA1, 64,000 rounds)
// of the password.
//
// The derivation's parameters travel in the salt, the file's first 16 bytes,
// which SQLCipher keeps unencrypted and copies of the file keep with it: "KQ",
// a format byte, the memory (log2 of KiB), the passes and the lanes, then ten
// random bytes. So the program knows what a file needs before it has the key,
// pays for one derivation at opening, and raising the parameters later locks
// no one out (each file keeps its own until it is re-encrypted).
namespace keyderivation {

struct Params
{
    quint32 memoryKiB = 0;
    quint32 passes = 0;
    quint32 lanes = 0;
    friend bool operator==(const Params &, const Params &) = default;
};

// Today's standard: 128 MiB, 4 passes, 2 lanes. About 0.7 s of one core (so
// 0.35-0.7 s on a two-core laptop, once per start), and the memory per guess
// that makes graphics cards slow at it.
constexpr Params Standard{131072, 4, 2};

// The parameters this process gives new files (Standard, unless a test
// lowers them for its own files).
Params ForNewFiles();
void SetForNewFiles(const Params &params);

constexpr int SaltSize = 16;
constexpr int KeySize = 32;

// A fresh salt that records the parameters.
QByteArray NewSalt(const Params &params);
// The parameters a salt records; none when it is SQLCipher's own random salt
// (a file of the old derivation), or records parameters out of bounds.
std::optional<Params> ParamsOf(const QByteArray &salt);

// Argon2id (version 1.3) of the password; throws Failure when it cannot be
// computed (out of memory). Files use neither a secret nor associated data;
// they are here so that the function meets the published test vectors whole.
QByteArray Argon2id(const QByteArray &password, const QByteArray &salt, const Params &params, int length = KeySize,
                    const QByteArray &secret = {}, const QByteArray &associated = {});

// What sqlite3_key and ATTACH ... KEY take for a file. A raw key is
// "x'<key><salt>'" in hexadecimal: it sets the salt of a new file, and every
// connection given it opens the file without deriving again. For a file of the
// old derivation the key is the password itself.
bool IsRawKey(const QString &key);
QString RawKey(const QByteArray &key, const QByteArray &salt);

// The key for a new file with the password (a fresh salt, ForNewFiles()).
QString NewFileKey(const QString &password);
// The key for an existing file whose first bytes are header: a raw key when
// the salt records parameters, else the password. A key given already raw is
// returned as it is.
QString FileKey(const QString &passwordOrKey, const QByteArray &header);
// Keys of several files with one password, derived once a salt (copies of a
// file share its salt). Overwritten when destroyed.
class KeysBySalt
{
public:
    explicit KeysBySalt(const QString &password) : m_password(password) {}
    ~KeysBySalt();
    KeysBySalt(const KeysBySalt &) = delete;
    KeysBySalt &operator=(const KeysBySalt &) = delete;
    QString For(const QString &path);

private:
    QString m_password;
    QList<std::pair<QByteArray, QString>> m_keys;
};

// The file's first SaltSize bytes (empty when unreadable).
QByteArray SaltOf(const QString &path);
// Whether the file was made with the old derivation (its salt records nothing).
bool UsesOldDerivation(const QString &path);

// sqlite3_key and sqlite3_rekey with such a key, leaving no copy of it behind.
int SetKey(sqlite3 *db, const QString &key);
int ChangeKey(sqlite3 *db, const QString &key);

// The derivation a file's salt records, for `check`: "Argon2id, 128 MiB, 4
// passes, 2 lanes", or the old one.
QString Describe(const QByteArray &salt);

// Overwrites a secret's characters (when no other copy shares them) and empties it.
void Wipe(QString &secret);
void Wipe(QByteArray &secret);
// Keeps a secret's memory out of the swap where the system allows it; Unlock
// before it is wiped and freed.
void Lock(const QString &secret);
void Unlock(const QString &secret);

} // namespace keyderivation
