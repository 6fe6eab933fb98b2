// Writes small clinic files of every row arrangement into a folder, as seeds
// for the Access file fuzzer: jetwriter_seeds FOLDER
#include "jetwriter.h"
#include <QDir>
#include <cstdio>
#include <exception>

// Walks a fixed table of seeds and hands each one to jetwriter::Write as a ClinicFile, so the
// outputs share their row counts and differ in page layout, Jet version, first pages or the
// columns LogBook gained and lost. The first exception ends the run with exit code 1 and leaves
// the seeds already written in the folder; a wrong argument count gives 2.
int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: jetwriter_seeds FOLDER\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    const QDir samples(QStringLiteral(KQ_LEGACY_SAMPLES));
    using jetwriter::Layout;
    using jetwriter::MoveTo;
    // Entries are filled by position, and so is each Layout: rowsPerPage, moved, movedTo,
    // deletedPerPage, reusedFirstSlot, movedAgain. Reordering the fields of either struct would
    // change what the seeds mean. A Jet 3 entry must also name first pages taken from a Jet 3
    // file.
    const struct
    {
        const char *name;
        const char *firstPagesFrom;
        Layout patients;
        Layout logs;
        int jetVersion = 4;
        int logsBeforeAddedColumns = 0;
        bool logDroppedColumn = false;
    } seeds[] = {
        {"plain.mdb", "jackcess_testV2000.mdb", Layout{}, Layout{}},
        {"password.mdb", "mdbreader_V2000_with-password.mdb", Layout{4, {2}, MoveTo::NextPage, 1}, Layout{}},
        {"moved-next.mdb", "jackcess_testV2000.mdb", Layout{4, {2, 3, 6}, MoveTo::NextPage, 1},
         Layout{4, {5, 10}, MoveTo::NextPage, 1}},
        {"moved-earlier.mdb", "jackcess_testV2000.mdb", Layout{4, {5, 6, 7}, MoveTo::EarlierPage, 2},
         Layout{4, {10, 11}, MoveTo::EarlierPage}},
        {"moved-last.mdb", "jackcess_testV2000.mdb", Layout{4, {1, 5}, MoveTo::LastPage},
         Layout{4, {3, 9}, MoveTo::LastPage, 1}},
        {"jet3-moved.mdb", "jackcess_testV1997.mdb", Layout{4, {2, 6}, MoveTo::NextPage, 1},
         Layout{4, {5, 6}, MoveTo::EarlierPage, 1}, 3},
        {"grown.mdb", "jackcess_testV2000.mdb", Layout{}, Layout{4, {3, 12}, MoveTo::NextPage, 1}, 4, 5, true},
        {"jet3-grown.mdb", "jackcess_testV1997.mdb", Layout{}, Layout{}, 3, 5, true},
        {"slots-reused.mdb", "jackcess_testV2000.mdb", Layout{4, {2, 6}, MoveTo::EarlierPage, 1, true, true},
         Layout{4, {5, 10}, MoveTo::NextPage, 0, true, true}},
    };
    try {
        for (const auto &seed : seeds) {
            jetwriter::ClinicFile file;
            file.firstPagesFrom = samples.filePath(QLatin1String(seed.firstPagesFrom));
            file.jetVersion = seed.jetVersion;
            // At 4 rows to a page, 12 patients and 20 entries still spread over several pages, and
            // the keys listed as moved all lie within these counts.
            file.patients = 12;
            file.logs = 20;
            file.oneRowMemoEvery = 5;
            file.chainedMemoEvery = 10;
            file.patientLayout = seed.patients;
            file.logLayout = seed.logs;
            file.logsBeforeAddedColumns = seed.logsBeforeAddedColumns;
            file.logDroppedColumn = seed.logDroppedColumn;
            jetwriter::Write(folder.filePath(QLatin1String(seed.name)), file);
        }
    } catch (const std::exception &error) {
        std::fprintf(stderr, "jetwriter_seeds: %s\n", error.what());
        return 1;
    }
    return 0;
}
