// The file's key: Argon2id as published, the parameters recorded in the
// file's salt, files of the old derivation still opening, and today's
// derivation on a new file (the real cost, once).
#include "core/engine/engine.h"
#include "core/engine/keyderivation.h"
#include "support/testsupport.h"
#include "core/engine/schema.h"
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

using keyderivation::Params;

// RFC 9106, 5.3: Argon2id with a secret and associated data.
TEST(KeyDerivation, MeetsTheRfc9106Vector)
{
    const QByteArray tag = keyderivation::Argon2id(QByteArray(32, 0x01), QByteArray(16, 0x02), Params{32, 3, 4}, 32,
                                                   QByteArray(8, 0x03), QByteArray(12, 0x04));
    EXPECT_EQ(tag.toHex(), "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
}

// The parameters new files get, against the reference implementation's
// command line: echo -n password | argon2 somesaltsomesalt -id -t 4 -m 17 -p 2 -l 32 -r
TEST(KeyDerivation, TheStandardParametersMeetTheReferenceImplementation)
{
    EXPECT_EQ(keyderivation::Standard, (Params{131072, 4, 2}));
    EXPECT_GE(keyderivation::Standard.memoryKiB, 65536u) << "at least 64 MiB a guess";
    EXPECT_EQ(keyderivation::Argon2id("password", "somesaltsomesalt", keyderivation::Standard).toHex(),
              "360fe02bb3cfb0bf57db6cb413a9c13fc8457afd8b253a1a05ebb130de4cd0d8");
}

TEST(KeyDerivation, TheSaltRecordsTheParametersAndIsFreshEachTime)
{
    for (const Params &params : {keyderivation::Standard, Params{256, 1, 1}, Params{1u << 21, 64, 16}}) {
        const QByteArray salt = keyderivation::NewSalt(params);
        ASSERT_EQ(salt.size(), keyderivation::SaltSize);
        EXPECT_EQ(keyderivation::ParamsOf(salt), params);
        EXPECT_NE(keyderivation::NewSalt(params), salt);
    }
}

// A salt that does not record parameters within bounds is an old file's.
TEST(KeyDerivation, ASaltOutOfBoundsRecordsNothing)
{
    const QByteArray good = keyderivation::NewSalt(keyderivation::Standard);
    auto with = [&](int at, char value) {
        QByteArray s = good;
        s[at] = value;
        return s;
    };
    for (const QByteArray &salt :
         {QByteArray(16, '\xd1'), good.left(15), with(0, 'X'), with(2, '\x02'), with(3, 22) /* 4 GiB */, with(4, 0),
          with(4, 65), with(5, 0), with(5, 17), with(3, 2) /* less than 8 KiB a lane */})
        EXPECT_FALSE(keyderivation::ParamsOf(salt)) << salt.toHex().constData();
}

// Today's derivation on a real file: SQLCipher's own derivation of the
// password does not open it, the key is Argon2id's over the file's salt, and
// that key alone opens it (as the page check and the daily copy are given it).
TEST(KeyDerivation, ANewFileUsesTodaysDerivation)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Main.mdb");
    const Params before = keyderivation::ForNewFiles();
    keyderivation::SetForNewFiles(keyderivation::Standard);
    engine::CreateDatabaseFile(path, testsupport::Password);
    keyderivation::SetForNewFiles(before);

    const QByteArray salt = keyderivation::SaltOf(path);
    EXPECT_EQ(keyderivation::ParamsOf(salt), keyderivation::Standard);
    engine::Connection connection;
    connection.OpenFile(path, testsupport::Password);
    EXPECT_EQ(connection.Key(),
              keyderivation::RawKey(keyderivation::Argon2id(testsupport::Password, salt, keyderivation::Standard), salt));
    engine::Connection second;
    second.OpenFile(path, connection.Key());
    EXPECT_EQ(second.OpenRecordset("PRAGMA application_id")->Fields(0).toInt(), engine::ApplicationId);

    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_key(db, testsupport::Password, int(strlen(testsupport::Password)));
    EXPECT_EQ(sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr), SQLITE_NOTADB)
        << "SQLCipher 3's PBKDF2 of the password must not open it";
    sqlite3_close(db);
    EXPECT_EQ(keyderivation::Describe(salt), "Argon2id, 128 MiB, 4 passes, 2 lanes");
}

// A file made before, with SQLCipher's own derivation of the password: its
// salt may even begin as ours does, and it still opens with the password.
TEST(KeyDerivation, AFileOfTheOldDerivationStillOpens)
{
    QTemporaryDir dir;
    for (const QByteArray &salt : {QByteArray(), keyderivation::NewSalt(keyderivation::Standard)}) {
        const QString path = dir.filePath(QStringLiteral("Old%1.mdb").arg(salt.size()));
        testsupport::MakeOldStyleFile(path, testsupport::Password, salt);
        EXPECT_TRUE(keyderivation::UsesOldDerivation(path) == salt.isEmpty());
        engine::Connection connection;
        connection.OpenFile(path, testsupport::Password);
        EXPECT_EQ(connection.Key(), testsupport::Password) << "the old derivation's key is the password";
        EXPECT_EQ(connection.OpenRecordset("SELECT COUNT(*) FROM PatientProfile")->Fields(0).toInt(), 1);
        EXPECT_THROW(connection.OpenFile(path, "wrong"), engine::OpenFailure);
    }
}

} // namespace
