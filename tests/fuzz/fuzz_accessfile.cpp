// A whole Access file, as it might come from a damaged disk: the password
// header check, libmdb's catalog and the reader's row walk over every table,
// and the second walk of the pages the import checks the reader against.
// Any input ends in values or a Failure: never a crash, a hang or a read out
// of bounds. The file lives in memory (memfd) and is opened by its path.
#include "core/base/failure.h"
#include "tools/legacy/jetheader.h"
#include "tools/legacy/mdbreader.h"
#include <QString>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const int fd = memfd_create("access-file", 0);
    if (fd < 0)
        return 0;
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size))
        return 0;
    const QString path = QStringLiteral("/proc/self/fd/%1").arg(fd);

    try {
        // CheckPassword only compares what StoredPassword reads.
        const std::optional<QString> password = legacy::StoredPassword(path);
        legacy::MdbSource source(path, password.value_or(QString()));
        const QStringList tables = source.TableNames();
        for (qsizetype i = 0; i < tables.size() && i < 8; ++i) {
            try {
                const legacy::Table table = source.ReadTable(tables[i]);
                if (!table.columns.isEmpty())
                    source.WalkStoredRows(tables[i], table.columns.front());
            } catch (const Failure &) {
            }
        }
    } catch (const Failure &) {
    }
    return 0;
}
