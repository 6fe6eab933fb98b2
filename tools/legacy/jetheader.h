#pragma once
#include <QString>
#include <optional>

// The first page of a Jet file: its version and its database password.
// mdbtools reads a password-protected file without the password, so the
// import checks it here itself.
namespace legacy {

struct JetHeader
{
    int jetVersion = 0;              // 3 (Access 97) or 4 (Access 2000-2003)
    std::optional<QString> password; // empty when the file has none
};

// Throws Failure when the file cannot be read or is not a Jet 3 or Jet 4
// database (an Access 2007 file included).
JetHeader ReadJetHeader(const QString &path);

std::optional<QString> StoredPassword(const QString &path);

// Access's RC4 stream, applied to `data` in place: over the header's hidden
// area, and over each page of an encoded file (its key XOR the page number).
void Rc4Xor(const unsigned char *key, int keyLength, unsigned char *data, qsizetype length);

// Whether `given` is the file's database password (letter case counts); a
// file without one accepts only an empty password.
bool CheckPassword(const QString &path, const QString &given);

} // namespace legacy
