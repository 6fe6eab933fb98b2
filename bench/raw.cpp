// The yardstick for the program's start-up: what any Qt program that shows
// today's takings from the encrypted file must do, and nothing of the
// program's own code. A QApplication, SQLCipher's open of Main.mdb beside
// the executable with the password from standard input, the key derived as
// the program derives it (Argon2id with the parameters the file's salt
// records, given to SQLCipher as a raw key; a file of the old derivation gets
// the password and SQLCipher derives it), the takings statement as SQLite
// receives it from the program, one widget shown with the figure (its text
// needs the fonts, as any window that shows the figure does); it exits as
// soon as the widget is shown, as `quorvane --exit-when-shown` does.
#include <QApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTextStream>
#include <QTimer>
#include <argon2.h>
#include <cstdio>
#include <sqlite3.h>

// The key the program hands SQLCipher: for a salt that starts "KQ\x01" and
// records the memory (log2 of KiB), the passes and the lanes, Argon2id of the
// password as "x'<key><salt>'"; otherwise the password itself.
static QByteArray KeyFor(const QByteArray &path, const QByteArray &password)
{
    QFile file(QFile::decodeName(path));
    const QByteArray salt = file.open(QIODevice::ReadOnly) ? file.read(16) : QByteArray();
    if (salt.size() != 16 || !salt.startsWith(QByteArray("KQ\x01", 3)))
        return password;
    QByteArray key(32, '\0');
    if (argon2id_hash_raw(quint8(salt[4]), 1u << quint8(salt[3]), quint8(salt[5]), password.constData(),
                          size_t(password.size()), salt.constData(), size_t(salt.size()), key.data(), size_t(key.size()))
        != ARGON2_OK)
        return password;
    return "x'" + (key + salt).toHex() + "'";
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QTextStream in(stdin);
    const QByteArray key = in.readLine().toUtf8();
    const QByteArray path = QFile::encodeName(QDir(QCoreApplication::applicationDirPath()).filePath("Main.mdb"));
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "%s\n", db ? sqlite3_errmsg(db) : "cannot open Main.mdb");
        return 1;
    }
    const QByteArray raw = KeyFor(path, key);
    sqlite3_key(db, raw.constData(), int(raw.size()));
    const QDate today = QDate::currentDate();
    const QByteArray sql = "SELECT SUM(Amount) from LOGBOOK WHERE Dated>='" + today.toString(Qt::ISODate).toLatin1()
                           + "' AND Dated<'" + today.addDays(1).toString(Qt::ISODate).toLatin1() + "'";
    sqlite3_stmt *statement = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.constData(), -1, &statement, nullptr);
    QString figure = QStringLiteral("0000");
    if (rc == SQLITE_OK && (rc = sqlite3_step(statement)) == SQLITE_ROW
        && sqlite3_column_type(statement, 0) != SQLITE_NULL)
        figure = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
        return 1;
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    QLabel window(figure + "/=");
    window.resize(640, 480);
    window.show();
    QTimer::singleShot(0, &app, [] { QCoreApplication::exit(0); });
    return app.exec();
}
