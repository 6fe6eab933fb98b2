#pragma once
#include "legacysource.h"
#include <memory>

// Reads an Access file (Jet 3 or Jet 4, RC4-encoded pages included) through
// mdbtools' library. Cells are decoded from the stored bytes, not from
// mdbtools' display texts, so that currency keeps its four decimals, dates
// keep their time of day and no text is cut short or has characters
// replaced.
namespace legacy {

class MdbSource : public LegacySource
{
public:
    // Opens the file after checking its database password: a file that has
    // one is refused unless `password` matches it; a file without one is
    // opened whatever is given. Throws Failure.
    explicit MdbSource(const QString &path, const QString &password = {});
    ~MdbSource() override;
    MdbSource(const MdbSource &) = delete;
    MdbSource &operator=(const MdbSource &) = delete;

    int JetVersion() const { return m_jetVersion; }

    QString Describe() const override;
    QStringList TableNames() override;
    Table ReadTable(const QString &name) override;
    void ReadRows(const QString &name, RowSink &sink) override;
    std::optional<StoredRows> WalkStoredRows(const QString &name, const QString &keyColumn) override;

    // For tests: brings back a fault the reader once had (libmdb left
    // believing it holds a moved row's page after the reader put the scanned
    // page back), so that the verification can be shown to catch it.
    enum class Fault { None, StaleCurrentPage };
    void InjectFault(Fault fault);

private:
    struct Reader;
    QString m_path;
    int m_jetVersion = 0;
    std::unique_ptr<Reader> m_reader;
};

} // namespace legacy
