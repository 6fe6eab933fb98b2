/*
 * Builds an Access database file page by page in memory and saves it, then checks that a reader
 * gets back the rows that were put in. Write first fixes the format in file-wide variables,
 * reserves the pages that others must point to, packs rows into bytes, lays them out on data pages
 * and fills in the reserved pages last. Row values are computed from a serial number alone, so
 * FirstDifference can make the expected rows again instead of storing them. The format variables
 * are shared by all the packing code, so two files cannot be written at the same time. Page
 * numbers are handed out in the order pages are added, which makes the order of steps in Write
 * part of the result.
 */
#include "jetwriter.h"
#include <QFile>
#include <QtEndian>
#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>

namespace jetwriter {

namespace {

using legacy::Value;

// The file being written: Jet 4 (4096-byte pages, two-byte counts and
// offsets in rows, UCS-2 text) or Jet 3 (2048-byte pages, one-byte counts
// and offsets, Windows-1252 text). Set by Write for the file it writes.
bool jet3 = false;
// These start with the Jet 4 values. Page, RowCount and jet3 have to change together, and before a
// FileWriter is made, because its constructor reads two pages of this size.
int Page = 4096;
int RowCount = 0x0C; // data page: the row count, then the row offsets
// Bytes left for rows and their two-byte offsets: 4096 - 12 - 2 - 16 = 4066 in Jet 4, 2048 - 8 - 2
// - 16 = 2022 in Jet 3. The 2 is the row count itself and the 16 is spare. Lay measures only the
// live rows against this; rows added to a page later are checked by DataPage.
int RoomOnAPage()
{
    return Page - RowCount - 2 - 16;
}
// Measured in encoded bytes, not characters. The lower Jet 3 limit helps a row stay within the 255
// bytes that Pack allows there.
int InRowMemo()
{
    return jet3 ? 100 : 200;
} // longest memo kept in its row
// A chunk shares its page with the page header, one row offset and, in a chain, the four-byte
// pointer to the next chunk, so it has to stay well below the page size.
int LongValueChunk()
{
    return jet3 ? 1900 : 4000;
}
// Both flags share the 16 bits of a row's offset, whose own value needs only the low bits on pages
// of this size. MovedRow alone marks a pointer left behind; both together mark a row that is
// reached through such a pointer.
constexpr quint16 DeletedRow = 0x8000;
constexpr quint16 MovedRow = 0x4000;

// The numbers are written as they are into the column's type byte, so they are part of the file
// format.
enum Type : quint8 { Bool = 1, Int = 3, Long = 4, Money = 5, Double = 7, DateTime = 8, Text = 10, Ole = 11, Memo = 12 };

// Bool takes 0 bytes yet counts as fixed, because its value lives in the row's mask. -1 means
// variable length, which is what Column::Fixed tests for.
int FixedSize(Type type)
{
    switch (type) {
    case Bool: return 0;
    case Int: return 2;
    case Long: return 4;
    case Money:
    case Double:
    case DateTime: return 8;
    default: return -1;
    }
}

// The width written is the size of T, so callers name the type outright where a field has a set
// width.
template <typename T>
QByteArray Bytes(T value)
{
    QByteArray bytes(sizeof(T), '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// Overwrites in place and does not grow the array: the bytes from `at` on must already exist.
template <typename T>
void Put(QByteArray &bytes, qsizetype at, T value)
{
    qToLittleEndian(value, bytes.data() + at);
}

// Callers give the name, type, size and autoNumber; TableDef's constructor works out the numbers
// and offsets.
struct Column
{
    QString name;
    Type type;
    int size = 0; // for text: bytes
    bool autoNumber = false;
    // Index of the column's cell in Pack and of its bit in the mask. It is also what the table
    // definition records.
    int number = 0;
    // Counted from the first byte after the row's column count.
    int fixedOffset = 0;
    int varNumber = 0;
    bool dropped = false; // its number and its place in the rows stay; the definition no longer lists it
    bool Fixed() const { return FixedSize(type) >= 0; }
};

// The column list is the one source for both the rows (Pack) and the definition page (TablePage),
// so the two agree on numbers and offsets.
struct TableDef
{
    std::vector<Column> columns;
    bool system = false;
    int fixedSize = 0;
    int varCount = 0;

    TableDef(std::vector<Column> list, bool isSystem = false) : columns(std::move(list)), system(isSystem)
    {
        // Fixed columns get consecutive offsets and variable ones consecutive numbers. For
        // Patients: ID at 0, Age at 2, Gender, Married and CellNo all at 10 since a Bool takes no
        // bytes, fixedSize 18, and the three texts are variable columns 0 to 2.
        for (size_t i = 0; i < columns.size(); ++i) {
            Column &c = columns[i];
            c.number = int(i);
            if (c.Fixed()) {
                c.size = FixedSize(c.type);
                c.fixedOffset = fixedSize;
                fixedSize += c.size;
            } else {
                c.varNumber = varCount++;
            }
        }
    }

    // The columns in the order they were made (their numbers), dropped ones included.
    int Listed() const
    {
        // A dropped column is not counted here, though Pack still expects a cell for it.
        return int(std::count_if(columns.begin(), columns.end(), [](const Column &c) { return !c.dropped; }));
    }

    // A row: the column count, the fixed columns, the variable ones, their
    // offsets from the end backwards, and the mask of present columns (which
    // also holds the yes/no values). A cell is absent (Null, or a false yes/no)
    // or its stored bytes; one for each column number. A row written when the
    // table had only its first `columnsThen` columns holds those alone, and
    // without variable ones it has no offsets at all.
    QByteArray Pack(const std::vector<std::optional<QByteArray>> &cells, int columnsThen = 0) const
    {
        // Zero stands for all columns. The cells must still cover the whole table, even when only
        // the first few are written.
        const int columnCount = columnsThen > 0 ? columnsThen : int(columns.size());
        // The fixed part ends where the furthest fixed column of that time ends, so a later fixed
        // column adds no bytes to an older row.
        int fixedThen = 0;
        int varThen = 0;
        for (int n = 0; n < columnCount; ++n) {
            if (columns[n].Fixed())
                fixedThen = std::max(fixedThen, columns[n].fixedOffset + columns[n].size);
            else
                ++varThen;
        }
        // Counts and offsets: two bytes in Jet 4, one in Jet 3 (rows kept
        // under 256 bytes there, so that no jump table is needed).
        const auto count = [](int value) { return jet3 ? QByteArray(1, char(value)) : Bytes<quint16>(quint16(value)); };
        QByteArray row = count(columnCount);
        QByteArray fixed(fixedThen, '\0');
        QByteArray mask(qsizetype((columnCount + 7) / 8), '\0');
        // An absent fixed column keeps its zero bytes and only its mask bit tells that it is Null.
        // A Bool that is present sets its bit and writes nothing else.
        for (const Column &c : columns) {
            if (c.number >= columnCount || !cells[c.number])
                continue;
            // Column 9, for example, is bit 1 of byte 1.
            mask[c.number / 8] = char(mask[c.number / 8] | (1 << (c.number % 8)));
            if (c.Fixed() && c.type != Bool)
                fixed.replace(c.fixedOffset, c.size, *cells[c.number]);
        }
        row += fixed;
        if (varThen == 0)
            return row + mask;
        std::vector<int> offsets;
        for (const Column &c : columns) {
            if (c.Fixed() || c.number >= columnCount)
                continue;
            // The start is noted even for an absent column, so it gets the same offset as the
            // column after it and a length of zero. Leaving it out would shift the offsets of the
            // others.
            offsets.push_back(int(row.size()));
            if (cells[c.number])
                row += *cells[c.number];
        }
        // The end of the variable data comes first, then the starts from last to first, then their
        // number. Three texts of 10, 6 and 8 bytes starting at 20 give 44, 36, 30, 20, 3.
        row += count(int(row.size()));
        for (auto o = offsets.rbegin(); o != offsets.rend(); ++o)
            row += count(*o);
        row += count(int(offsets.size()));
        // The mask is added only on return, so it has to be counted here too.
        if (jet3 && row.size() + mask.size() > 255)
            throw std::logic_error("a Jet 3 row this long needs a jump table");
        return row + mask;
    }
};

// Jet 4 text: compressed where it can be (one byte a character, a zero byte
// switching to two-byte characters and back), else plain UCS-2.
QByteArray JetText(const QString &text)
{
    if (jet3) {
        // Latin-1 and Windows-1252 differ in this range alone. With it ruled out, toLatin1 gives
        // the right bytes.
        for (QChar c : text)
            if (c.unicode() >= 0x80 && c.unicode() < 0xA0)
                throw std::logic_error("not the same character in Windows-1252");
        const QByteArray bytes = text.toLatin1();
        // toLatin1 puts a substitute for a character it cannot hold, so the text is turned back
        // and compared.
        if (QString::fromLatin1(bytes) != text)
            throw std::logic_error("no Windows-1252 character for this text");
        return bytes;
    }
    // A zero byte is the switch between the two modes, so one character whose low byte is zero,
    // such as U+0100, rules out compression for the whole text. Without any one-byte character
    // compression would save nothing.
    bool anyOneByte = false;
    bool anyZeroLowByte = false;
    for (QChar c : text) {
        anyOneByte |= c.unicode() > 0 && c.unicode() < 256;
        anyZeroLowByte |= (c.unicode() & 0xFF) == 0;
    }
    QByteArray out;
    if (anyOneByte && !anyZeroLowByte) {
        // These two bytes mark the text as compressed. The text after them starts in one-byte
        // mode.
        out = QByteArray("\xFF\xFE", 2);
        bool compressed = true;
        for (QChar c : text) {
            // "AЖB" becomes FF FE 41 00 16 04 00 42: A, switch, the two bytes of Ж with the low
            // one first, switch, B.
            const bool oneByte = c.unicode() < 256;
            if (oneByte != compressed) {
                out.append('\0');
                compressed = oneByte;
            }
            out.append(char(c.unicode() & 0xFF));
            if (!oneByte)
                out.append(char(c.unicode() >> 8));
        }
        return out;
    }
    for (QChar c : text)
        out += Bytes<quint16>(c.unicode());
    return out;
}

// Rows lie from the end of the page down in the order of their slots; with
// `firstSlotLast`, the first slot's row lies below all the others.
QByteArray DataPage(const QByteArray &owner, const std::vector<QByteArray> &rows,
                    const std::vector<quint16> &flags = {}, bool firstSlotLast = false)
{
    // Row offsets grow from the top of the page and the rows themselves from its end towards them.
    // `flags` is either empty or has one entry for each row.
    QByteArray page(Page, '\0');
    page[0] = 1;
    page[1] = 1;
    // Four bytes: the number of the table's definition page, "LVAL" on a page of long values, or
    // zero for the page of usage maps.
    page.replace(4, 4, owner);
    Put<quint16>(page, RowCount, quint16(rows.size()));
    int end = Page;
    // Slots in the order their rows are placed. With firstSlotLast and three rows this is 1, 2, 0.
    std::vector<size_t> order;
    for (size_t i = firstSlotLast && rows.size() > 1 ? 1 : 0; i < rows.size(); ++i)
        order.push_back(i);
    if (order.size() < rows.size())
        order.push_back(0);
    for (size_t i : order) {
        const int start = end - int(rows[i].size());
        page.replace(start, rows[i].size(), rows[i]);
        // The offset goes into the row's own slot, whatever the placing order, because pointers
        // name rows by slot.
        Put<quint16>(page, RowCount + 2 + 2 * qsizetype(i), quint16(start | (flags.empty() ? 0 : flags[i])));
        end = start;
    }
    // The gap between the last row offset and the lowest row. Below zero the two have run into
    // each other.
    const int free = end - (RowCount + 2 + 2 * int(rows.size()));
    if (free < 0)
        throw std::logic_error("rows do not fit on a page");
    Put<quint16>(page, 2, quint16(free));
    return page;
}

QByteArray Owner(int tablePage)
{
    return Bytes<quint32>(quint32(tablePage));
}

// Where a table definition keeps its parts, in Jet 4 and in Jet 3.
struct DefinitionLayout
{
    // Offsets from the start of the page, except columnSize, which is the length of one column
    // entry. The next line holds offsets within such an entry. The constants below are filled by
    // position, so the order of the fields matters.
    int rows, autoNumber, type, maxColumns, varColumns, columns, usedMap, freeMap, firstColumn, columnSize;
    int number, varNumber, rowNumber, sortOrder, flags, fixedOffset, size;
};
constexpr DefinitionLayout Jet4Definition{16, 20, 40, 41, 43, 45, 55, 59, 63, 25, 5, 7, 9, 11, 15, 21, 23};
constexpr DefinitionLayout Jet3Definition{12, 16, 20, 21, 23, 25, 35, 39, 43, 18, 1, 3, 5, 7, 13, 14, 16};

// Writes the header, one entry for each listed column, then their names in the same order. The
// whole definition has to fit on one page. `usedMap` and `freeMap` are pointers made of a page
// number and a row number.
QByteArray TablePage(const TableDef &table, int rows, quint32 usedMap, quint32 freeMap, int autoNumber = 0)
{
    const DefinitionLayout &d = jet3 ? Jet3Definition : Jet4Definition;
    QByteArray page(Page, '\0');
    page[0] = 2;
    page[1] = 1;
    Put<quint32>(page, d.rows, quint32(rows));
    Put<quint32>(page, d.autoNumber, quint32(autoNumber));
    if (!jet3)
        page[24] = autoNumber ? 1 : 0;
    page[d.type] = char(table.system ? 0x53 : 0x4E);
    // The highest count includes dropped columns; the two counts after it do not. LogBook with its
    // dropped column writes 7 here, then 1 variable and 6 listed columns.
    Put<quint16>(page, d.maxColumns, quint16(table.columns.size()));
    Put<quint16>(page, d.varColumns,
                 quint16(std::count_if(table.columns.begin(), table.columns.end(),
                                       [](const Column &c) { return !c.dropped && !c.Fixed(); })));
    Put<quint16>(page, d.columns, quint16(table.Listed()));
    Put<quint32>(page, d.usedMap, usedMap);
    Put<quint32>(page, d.freeMap, freeMap);
    int at = d.firstColumn;
    // The entries close up over a dropped column but keep their own numbers, so a gap in the
    // numbers is what shows that one was dropped.
    for (const Column &c : table.columns) {
        if (c.dropped)
            continue;
        page[at] = char(c.type);
        Put<quint16>(page, at + d.number, quint16(c.number));
        Put<quint16>(page, at + d.varNumber, quint16(c.varNumber));
        Put<quint16>(page, at + d.rowNumber, quint16(c.number));
        if (c.type == Text || c.type == Memo) {
            Put<quint16>(page, at + d.sortOrder, 0x409); // general sort order
            if (!jet3)
                page[at + 16] = 1; // compressed text allowed
        }
        page[at + d.flags] = char((c.Fixed() ? 0x01 : 0) | 0x02 | (c.autoNumber ? 0x04 : 0));
        Put<quint16>(page, at + d.fixedOffset, quint16(c.fixedOffset));
        Put<quint16>(page, at + d.size, quint16(c.size));
        at += d.columnSize;
    }
    // Names: a one-byte length and Windows-1252 in Jet 3, a two-byte length
    // and UCS-2 in Jet 4.
    for (const Column &c : table.columns) {
        if (c.dropped)
            continue;
        QByteArray name;
        if (jet3) {
            name = c.name.toLatin1();
            page[at] = char(name.size());
            ++at;
        } else {
            for (QChar ch : c.name)
                name += Bytes<quint16>(ch.unicode());
            // The length is in bytes, not characters: "ID" gives 4.
            Put<quint16>(page, at, quint16(name.size()));
            at += 2;
        }
        page.replace(at, name.size(), name);
        at += int(name.size());
    }
    Put<quint16>(page, at, 0xFFFF);
    at += 2;
    // The length counts from byte 8, so it can only be set once the names are written.
    Put<quint32>(page, 8, quint32(at - 8));
    Put<quint16>(page, 2, quint16(Page - at - 8));
    return page;
}

// A usage map of the simple kind: the first page, then one bit a page.
QByteArray UsageMap(const std::vector<int> &used)
{
    // `used` must be in ascending order, as its ends set the range; gaps are fine. Pages 8, 9 and
    // 11 give first page 8 and the bits 0x0B. An empty list gives page 0 and one zero byte.
    const int first = used.empty() ? 0 : used.front();
    QByteArray bits(used.empty() ? 1 : (used.back() - first) / 8 + 1, '\0');
    for (int p : used)
        bits[(p - first) / 8] = char(bits[(p - first) / 8] | (1 << ((p - first) % 8)));
    return QByteArray(1, '\0') + Bytes<quint32>(quint32(first)) + bits;
}

// The rows of one data page. Both lists run in step, and the index in them is the row's slot.
struct PageRows
{
    std::vector<QByteArray> rows;
    std::vector<quint16> flags;
    bool firstSlotLast = false;
};

// Lays a table's live rows (in key order) out on pages whose numbers start
// at `firstPage`, as `layout` says.
std::vector<PageRows> Lay(const std::vector<QByteArray> &rows, const std::vector<int> &keys, const Layout &layout,
                          int firstPage, const std::function<QByteArray(int key)> &deletedWithKey)
{
    // First the rows are shared out to pages, each group holding indexes into `rows`. Then each
    // moved row gets a target page, and only then are slots filled, because a pointer needs the
    // final page and slot of its row.
    std::vector<std::vector<size_t>> groups(1);
    int used = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        // Either a set number of rows or as many as fit by size, with two bytes for each row's
        // offset. A page takes at least one row, so no empty page comes before a large one.
        const bool full = layout.rowsPerPage > 0 ? int(groups.back().size()) == layout.rowsPerPage
                                                 : used + rows[i].size() + 2 > RoomOnAPage();
        if (!groups.back().empty() && full) {
            groups.emplace_back();
            used = 0;
        }
        groups.back().push_back(i);
        used += int(rows[i].size()) + 2;
    }
    const auto isMoved = [&](size_t i) {
        return std::find(layout.moved.begin(), layout.moved.end(), keys[i]) != layout.moved.end();
    };
    // Where each moved row goes; a moved row of the last page with nowhere
    // after it goes to a page of its own.
    std::vector<std::vector<size_t>> into(groups.size());
    std::vector<std::pair<size_t, size_t>> movedTo; // row, page
    for (size_t g = 0; g < groups.size(); ++g)
        for (size_t i : groups[g]) {
            if (!isMoved(i))
                continue;
            // NextPage on the last page gives a number one past the end, which makes a new page;
            // later rows moved from that same page share it. EarlierPage on the first page stays
            // on that page. Any other choice means the last page there is at that moment.
            size_t target = layout.movedTo == MoveTo::NextPage      ? g + 1
                            : layout.movedTo == MoveTo::EarlierPage ? (g > 0 ? g - 1 : 0)
                                                                    : groups.size() - 1;
            if (target == groups.size()) {
                groups.emplace_back();
                into.emplace_back();
            }
            movedTo.emplace_back(i, target);
            into[target].push_back(i);
        }
    std::vector<PageRows> pages(groups.size());
    for (size_t g = 0; g < groups.size(); ++g) {
        for (size_t i : groups[g]) {
            if (!isMoved(i)) {
                pages[g].rows.push_back(rows[i]);
                pages[g].flags.push_back(0);
                continue;
            }
            const size_t target =
                std::find_if(movedTo.begin(), movedTo.end(), [&](auto &m) { return m.first == i; })->second;
            // Rows moved in come after the target's own slots, and a row that left still fills its
            // slot with a pointer. With 3 own rows, the second row moved in gets slot 4.
            const size_t slot = groups[target].size()
                                + size_t(std::find(into[target].begin(), into[target].end(), i) - into[target].begin());
            // The page number sits above the low byte and the slot in it: page 21, slot 4 gives
            // 0x1504.
            pages[g].rows.push_back(Bytes<quint32>(quint32(firstPage + int(target)) << 8 | quint32(slot)));
            pages[g].flags.push_back(MovedRow);
        }
    }
    for (size_t g = 0; g < groups.size(); ++g) {
        pages[g].firstSlotLast = layout.reusedFirstSlot;
        // Moved rows have to be added before any deleted copies, or the slots in the pointers
        // written above would be wrong.
        for (size_t i : into[g]) {
            pages[g].rows.push_back(rows[i]);
            pages[g].flags.push_back(DeletedRow | MovedRow);
        }
        // Where a row that moved again first went: an older copy no pointer names.
        for (const auto &[i, target] : movedTo)
            if (layout.movedAgain && (target + groups.size() - 1) % groups.size() == g) {
                // The copy lies on the page before the row's final one, counting round: with 3
                // pages and target 0, (0 + 3 - 1) % 3 = page 2.
                pages[g].rows.push_back(deletedWithKey(keys[i]));
                pages[g].flags.push_back(DeletedRow | MovedRow);
            }
        // Deleted rows borrow keys from the following page, and the last page from the first, so
        // with several pages a key's deleted copy lies apart from its live row. A page followed by
        // one without rows of its own gets none.
        const auto &next = groups[g + 1 < groups.size() ? g + 1 : 0];
        for (int d = 0; d < layout.deletedPerPage && d < int(next.size()); ++d) {
            pages[g].rows.push_back(deletedWithKey(keys[next[size_t(d)]]));
            pages[g].flags.push_back(DeletedRow);
        }
    }
    return pages;
}

// PatientRow must give its values in this order, since Write takes the names from here and matches
// them to the values by position.
const TableDef &Patients()
{
    static const TableDef table({{"ID", Int},
                                 {"PatientName", Text, 128},
                                 {"PatientFatherName", Text, 128},
                                 {"Age", Double},
                                 {"Gender", Bool},
                                 {"Married", Bool},
                                 {"CellNo", Double},
                                 {"City", Text, 128}});
    return table;
}

// The order in which LogRow gives its values. The table may hold the columns in another order;
// Write matches them by name.
const QStringList LogColumns{"id", "PatientID", "Dated", "Advices", "Status", "Amount"};

// LogBook's columns in the order they were made: Advices and then Amount
// added after rows were written, and a Referred column made and dropped.
TableDef Logs(const ClinicFile &file)
{
    // When rows are to predate added columns, Advices moves behind Status. Advices and Amount are
    // then the last two columns, so an older row is simply one with fewer columns.
    std::vector<Column> columns{{"id", Long, 0, true}, {"PatientID", Long}};
    if (file.logDroppedColumn)
        columns.push_back({"Referred", Text, 100});
    columns.push_back({"Dated", DateTime});
    if (file.logsBeforeAddedColumns == 0)
        columns.push_back({"Advices", Memo});
    columns.push_back({"Status", Bool});
    if (file.logsBeforeAddedColumns > 0)
        columns.push_back({"Advices", Memo});
    columns.push_back({"Amount", Money});
    TableDef table(columns);
    // Set after the numbering, so the dropped column keeps its number and its place among the
    // variable ones.
    for (Column &c : table.columns)
        c.dropped = c.name == "Referred";
    return table;
}

// How many columns LogBook had when the row was written.
int LogColumnsThen(const ClinicFile &file, int id)
{
    // With logsBeforeAddedColumns 10 and no dropped column, ids 1 to 10 have 4 columns, 11 to 20
    // have 5, and later ones 6.
    const int columns = file.logDroppedColumn ? 7 : 6;
    if (file.logsBeforeAddedColumns == 0 || id > 2 * file.logsBeforeAddedColumns)
        return columns;
    return id > file.logsBeforeAddedColumns ? columns - 1 : columns - 2;
}

const TableDef &Catalog()
{
    static const TableDef table({{"Id", Long}, {"Name", Text, 510}, {"Type", Int}, {"Flags", Long}, {"LvProp", Ole}},
                                true);
    return table;
}

// Holds the file as a list of pages; a page's index in the list is its number in the file.
class FileWriter
{
public:
    explicit FileWriter(const QString &firstPagesFrom)
    {
        // The first two pages are copied from an existing file, which must be of the format being
        // written, as the cut between them falls at Page bytes.
        QFile sample(firstPagesFrom);
        if (!sample.open(QIODevice::ReadOnly))
            throw std::runtime_error("no sample Access file");
        const QByteArray first = sample.read(2 * Page);
        m_pages = {first.left(Page), first.mid(Page)};
    }

    // The number returned is final: pages are never inserted or removed, so it can go into
    // pointers at once.
    int Add(const QByteArray &page)
    {
        m_pages.push_back(page);
        return int(m_pages.size()) - 1;
    }
    void Set(int number, const QByteArray &page) { m_pages[number] = page; }
    int Next() const { return int(m_pages.size()); }

    // The 12-byte memo field: the text in the row when short, else in one
    // long-value row, else in a chain of them.
    QByteArray MemoField(const QString &text)
    {
        // Longer texts add pages to the file as a side effect, so calling this between planning
        // page numbers and adding those pages would shift them.
        const QByteArray data = JetText(text);
        // The top bits of the length say where the text is: 0x80000000 in the row, 0x40000000 in a
        // single row elsewhere, neither for a chain. Pointers are a page number shifted by 8, with
        // slot 0.
        const auto header = [&](quint32 flags, quint32 pointer) {
            return Bytes<quint32>(flags | quint32(data.size())) + Bytes<quint32>(pointer) + Bytes<quint32>(0);
        };
        const int chunk = LongValueChunk();
        if (data.size() <= InRowMemo())
            return header(0x80000000u, 0) + data;
        if (data.size() <= chunk)
            return header(0x40000000u, quint32(Add(DataPage("LVAL", {data}))) << 8);
        // Built from the last piece back, since each piece starts with the pointer to the next and
        // the last one holds 0. For 9000 bytes in chunks of 4000 the pieces start at 8000, 4000
        // and 0; a length of exactly 8000 makes two, not an empty third.
        quint32 next = 0;
        for (qsizetype at = (data.size() - 1) / chunk * chunk; at >= 0; at -= chunk)
            next = quint32(Add(DataPage("LVAL", {Bytes<quint32>(next) + data.mid(at, chunk)}))) << 8;
        return header(0, next);
    }

    void Save(const QString &path) const
    {
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot write the Access file");
        for (const QByteArray &page : m_pages)
            out.write(page);
    }

private:
    std::vector<QByteArray> m_pages;
};

// A yes/no that is Null and one that is false are stored alike, as absent. Memo cells do not come
// through here, because they may need pages from the writer.
std::optional<QByteArray> Cell(const Column &column, const Value &value)
{
    if (value.IsNull() || (column.type == Bool && !value.ToBool()))
        return std::nullopt;
    switch (column.type) {
    case Bool: return QByteArray();
    case Int: return Bytes<qint16>(qint16(value.ToInteger()));
    case Long: return Bytes<qint32>(qint32(value.ToInteger()));
    // The value's own integer is stored without scaling.
    case Money: return Bytes<qint64>(value.ToInteger());
    case Double: return Bytes<double>(value.ToDouble());
    case DateTime: {
        // Days from 30 December 1899; the fraction is the time of day, away
        // from zero before that day too.
        const double days = double(QDate(1899, 12, 30).daysTo(value.Day()));
        const double time = value.HasTime() ? QTime(0, 0).msecsTo(value.TimeOfDay()) / 86400000.0 : 0.0;
        // Six in the morning of 29 December 1899 is -1.25, not -0.75: the day is -1 and the time
        // 0.25 is taken further from zero.
        return Bytes<double>(days < 0 ? days - time : days + time);
    }
    case Text: return JetText(value.ToText());
    default: throw std::logic_error("no such cell");
    }
}

} // namespace

// The result depends only on the serial and the format, which is what lets the check repeat it.
// The paired lists have equal lengths, so both formats pick the same positions.
std::vector<Value> PatientRow(const ClinicFile &file, int serial)
{
    // Jet 3 keeps text in Windows-1252.
    static const QStringList jet4Names{
        "AHMED",       "O'BRIEN", QStringLiteral("ÜMIT ÇAĞLAR"), "ZAINAB", "MUHAMMAD ALI",
        "SARA \"JR\"", "FATIMA",  QStringLiteral("ЖАННА")};
    static const QStringList jet3Names{
        "AHMED",       "O'BRIEN", QStringLiteral("ÜMIT ÇAGLAR"), "ZAINAB", "MUHAMMAD ALI",
        "SARA \"JR\"", "FATIMA",  QStringLiteral("JOSÉ")};
    static const QStringList jet4Cities{"LAHORE", "KARACHI", "", "MULTAN", QStringLiteral("İSTANBUL"), "100% TOWN"};
    static const QStringList jet3Cities{"LAHORE", "KARACHI", "", "MULTAN", QStringLiteral("ÅRHUS"), "100% TOWN"};
    const QStringList &names = file.jetVersion == 3 ? jet3Names : jet4Names;
    const QStringList &cities = file.jetVersion == 3 ? jet3Cities : jet4Cities;
    const int n = serial;
    // One patient in 97 has Nulls in the columns that allow for it here: father's name, age, cell
    // number and city.
    const bool blank = n % 97 == 0;
    // Serial 10 gives name 2 with " 10" added, father's name 6 (70 % 8), age 10.5, male,
    // unmarried, cell number 3000000010 and city 4.
    return {Value::Integer(n),
            Value::Text(names[n % names.size()] + ' ' + QString::number(n)),
            blank ? Value() : Value::Text(names[(n * 7) % names.size()]),
            blank ? Value() : Value::Double(n % 90 + (n % 5 == 0 ? 0.5 : 0.0)),
            Value::YesNo(n % 2 == 0),
            Value::YesNo(n % 3 == 0),
            blank ? Value() : Value::Double(3000000000.0 + n),
            blank ? Value() : Value::Text(cities[n % cities.size()])};
}

std::vector<Value> LogRow(const ClinicFile &file, int id)
{
    const int i = id;
    Value advice;
    // The first match wins, so an id that fits both intervals gets the long note, and a multiple
    // of 11 is Null only if it fits neither. Both intervals must be above zero. The long note
    // takes 4 chunks in Jet 4 and 7 in Jet 3, the middle one a single long-value row, and the
    // short one stays in its row.
    if (i % file.chainedMemoEvery == 0)
        advice = Value::Text(
            QStringLiteral("LONG NOTE %1: ").arg(i)
            + (file.jetVersion == 3 ? QStringLiteral("REST AND FLUIDS. É ") : QStringLiteral("REST AND FLUIDS. Ж "))
                  .repeated(600));
    else if (i % file.oneRowMemoEvery == 0)
        advice = Value::Text(QStringLiteral("NOTE %1: ").arg(i)
                             + QStringLiteral("TAKE THE TABLETS AFTER MEALS.\r\n").repeated(40));
    else if (i % 11 != 0)
        advice = Value::Text(QStringLiteral("ADVICE %1: DRINK WATER; IT'S 100% SURE\r\nCOME BACK IN A WEEK").arg(i));
    const QDate day = QDate(2014, 3, 23).addDays(-(i % 3000));
    // Patient ids run from 1 to file.patients, which therefore must not be zero. The product is
    // made in 64 bits because an int would overflow from id 173956 on.
    std::vector<Value> row{Value::Integer(i),
                           Value::Integer(i % file.patients + 1),
                           i % 13 == 0 ? Value() : Value::Date(day, i % 7 == 0 ? QTime(10, 30, i % 60) : QTime()),
                           advice,
                           Value::YesNo(i % 2 == 0),
                           Value::Currency((qint64(i) * 12345) % 100000000)};
    // Written before Advices, or before Amount, was added.
    if (file.logsBeforeAddedColumns > 0 && i <= 2 * file.logsBeforeAddedColumns)
        row[5] = Value();
    // The limits must match those in LogColumnsThen: these columns are missing from the packed
    // row, so the expected value has to be Null as well.
    if (file.logsBeforeAddedColumns > 0 && i <= file.logsBeforeAddedColumns)
        row[3] = Value();
    // Runs last and may change any value. Writing and checking both come through here, so it has
    // to give the same answer each time for the same id.
    if (file.editLog)
        file.editLog(i, row);
    return row;
}

// The first id after the ordinary entries; MovedLogId takes the next, and the extra deleted
// entries follow that.
int DeletedLogId(const ClinicFile &file)
{
    return file.logs + 1;
}

int MovedLogId(const ClinicFile &file)
{
    return file.logs + 2;
}

// Keeps the live row's ID but changes name and gender, so a reader that took the deleted copy for
// the live row would show a difference.
std::vector<Value> DeletedPatientRow(const ClinicFile &file, int serial)
{
    std::vector<Value> row = PatientRow(file, serial);
    row[1] = Value::Text(QStringLiteral("DELETED %1").arg(serial));
    row[4] = Value::YesNo(!row[4].ToBool());
    return row;
}

// The same idea for the log: same id, another advice and an amount one unit higher.
std::vector<Value> DeletedLogRow(const ClinicFile &file, int id)
{
    std::vector<Value> row = LogRow(file, id);
    row[3] = Value::Text(QStringLiteral("DELETED %1").arg(id));
    row[5] = Value::Currency(row[5].ToInteger() + 1);
    return row;
}

// The one live entry beyond file.logs, written on a page of its own and expected last when read
// back.
std::vector<Value> MovedLogRow(const ClinicFile &file)
{
    return {Value::Integer(MovedLogId(file)), Value::Integer(1),  Value::Date({2014, 3, 23}),
            Value::Text("MOVED ROW"),         Value::YesNo(true), Value::Currency(20000)};
}

void Write(const QString &path, const ClinicFile &file)
{
    // Has to come before the writer and any packing, which all depend on these three.
    jet3 = file.jetVersion == 3;
    Page = jet3 ? 2048 : 4096;
    RowCount = jet3 ? 0x08 : 0x0C;
    FileWriter writer(file.firstPagesFrom);
    // Empty places that fix the numbers 2 to 6, since data pages name their table's definition
    // page and the catalog names both tables. They are filled at the end, when the counts and page
    // lists are known.
    const int catalogTable = writer.Add({});
    const int mapsPage = writer.Add({});
    const int catalogData = writer.Add({});
    const int patientsTable = writer.Add({});
    const int logsTable = writer.Add({});
    if (logsTable != LogBookDefinitionPage)
        throw std::logic_error("LogBook's definition moved");

    // `values` in the order of `names`; a dropped column holds what it held.
    const auto pack = [&](const TableDef &table, const QStringList &names, const std::vector<Value> &values,
                          int columnsThen = 0) {
        std::vector<std::optional<QByteArray>> cells;
        for (const Column &c : table.columns) {
            // A column not among the names is the dropped one, and gets a text so that its old
            // bytes are really in the row.
            const int at = names.indexOf(c.name);
            const Value value = at < 0 ? Value::Text("DROPPED") : values[at];
            cells.push_back(c.type == Memo
                                ? (value.IsNull() ? std::nullopt : std::optional(writer.MemoField(value.ToText())))
                                : Cell(c, value));
        }
        return table.Pack(cells, columnsThen);
    };
    QStringList patientColumns;
    for (const Column &c : Patients().columns)
        patientColumns << c.name;
    const TableDef logs = Logs(file);

    // Packing can add memo pages, so all rows are packed before Lay is told the number of the next
    // page.
    std::vector<QByteArray> patientRows;
    std::vector<int> patientKeys;
    for (int n = 1; n <= file.patients; ++n) {
        patientRows.push_back(pack(Patients(), patientColumns, PatientRow(file, n)));
        patientKeys.push_back(n);
    }
    std::vector<QByteArray> logRows;
    std::vector<int> logKeys;
    for (int i = 1; i <= file.logs; ++i) {
        logRows.push_back(pack(logs, LogColumns, LogRow(file, i), LogColumnsThen(file, i)));
        logKeys.push_back(i);
    }
    // Deleted rows are packed before the pages are laid, so that their memo
    // pages come first and the data pages of a table are one run.
    std::map<int, QByteArray> deletedPatients;
    std::map<int, QByteArray> deletedLogs;
    // Filled only when the layout asks for deleted copies, the same cases in which Lay looks one
    // up.
    for (int n = 1; (file.patientLayout.deletedPerPage > 0 || file.patientLayout.movedAgain) && n <= file.patients; ++n)
        deletedPatients[n] = pack(Patients(), patientColumns, DeletedPatientRow(file, n));
    for (int i = 1; (file.logLayout.deletedPerPage > 0 || file.logLayout.movedAgain) && i <= file.logs; ++i)
        deletedLogs[i] = pack(logs, LogColumns, DeletedLogRow(file, i));
    // A copy of the moved entry under another id, to be marked as deleted.
    std::vector<Value> deleted = MovedLogRow(file);
    deleted[0] = Value::Integer(DeletedLogId(file));
    const QByteArray deletedRow = pack(logs, LogColumns, deleted);
    const QByteArray movedRow = pack(logs, LogColumns, MovedLogRow(file));
    std::vector<QByteArray> deletedLast;
    for (int d = 1; d <= file.deletedLastLogs; ++d)
        deletedLast.push_back(pack(logs, LogColumns, LogRow(file, MovedLogId(file) + d)));

    // Lay works out its pointers from the next free page number, so its pages must be added at
    // once, in order, with nothing between. The call is evaluated once, before the first page is
    // added.
    std::vector<int> patientPages;
    for (const PageRows &page : Lay(patientRows, patientKeys, file.patientLayout, writer.Next(),
                                    [&](int key) { return deletedPatients.at(key); }))
        patientPages.push_back(writer.Add(DataPage(Owner(patientsTable), page.rows, page.flags, page.firstSlotLast)));

    // The last LogBook page also holds a deleted row and the pointer left by
    // a row that moved to a page of its own (after an empty one).
    std::vector<int> logPages;
    std::vector<PageRows> laid =
        Lay(logRows, logKeys, file.logLayout, writer.Next(), [&](int key) { return deletedLogs.at(key); });
    // The laid pages come first, then the empty one, then the moved row's. With 20 as the next
    // number and 3 pages laid, those are 20 to 22, 23 and 24.
    const int movedTo = writer.Next() + int(laid.size()) + 1;
    // Added after the slots that Lay has already named in its pointers, so those stay right.
    // DataPage throws if the page has no room left for them.
    laid.back().rows.push_back(deletedRow);
    laid.back().flags.push_back(DeletedRow);
    laid.back().rows.push_back(Bytes<quint32>(quint32(movedTo) << 8));
    laid.back().flags.push_back(MovedRow);
    for (const QByteArray &row : deletedLast) {
        laid.back().rows.push_back(row);
        laid.back().flags.push_back(DeletedRow);
    }
    std::vector<quint16> movedRowFlags{DeletedRow | MovedRow};
    // The pointers get the deleted mark too, turning 0x4000 into 0xC000, and the moved row is
    // marked as merely deleted.
    if (file.allLogsDeleted) {
        for (PageRows &page : laid)
            for (quint16 &flags : page.flags)
                flags |= DeletedRow;
        movedRowFlags = {DeletedRow};
    }
    for (const PageRows &page : laid)
        logPages.push_back(writer.Add(DataPage(Owner(logsTable), page.rows, page.flags, page.firstSlotLast)));
    logPages.push_back(writer.Add(DataPage(Owner(logsTable), {})));
    logPages.push_back(writer.Add(DataPage(Owner(logsTable), {movedRow}, movedRowFlags)));

    // The cells follow the order of Catalog's columns; the last one, LvProp, is left Null. The id
    // of a table is the number of its definition page.
    const auto catalogRow = [&](int table, const QString &name, qint32 flags) {
        return Catalog().Pack({Bytes<qint32>(table), JetText(name), Bytes<qint16>(1), Bytes<qint32>(flags), std::nullopt});
    };
    writer.Set(catalogData, DataPage(Owner(catalogTable), {catalogRow(catalogTable, "MSysObjects", qint32(0x80000002)),
                                                           catalogRow(patientsTable, "PatientProfile", 0),
                                                           catalogRow(logsTable, "LogBook", 0)}));
    // Usage maps live as rows on a page of their own; a pointer names page and row.
    writer.Set(mapsPage, DataPage(Owner(0), {UsageMap({catalogData}), UsageMap({}), UsageMap(patientPages),
                                             UsageMap({}), UsageMap(logPages), UsageMap({})}));
    // The rows on the maps page go in pairs, used pages and then free ones: 0 and 1 for the
    // catalog, 2 and 3 for patients, 4 and 5 for the log. Row 2 on page 3 gives 0x0302.
    const auto map = [&](int row) { return quint32(mapsPage) << 8 | quint32(row); };
    writer.Set(catalogTable, TablePage(Catalog(), 3, map(0), map(1)));
    writer.Set(patientsTable, TablePage(Patients(), file.patients, map(2), map(3)));
    // The moved entry counts as a row, the deleted ones do not. A negative logCounter means one
    // past the moved entry's id: with 100 logs, 101 rows and the counter 103.
    writer.Set(logsTable, TablePage(logs, file.allLogsDeleted ? 0 : file.logs + 1, map(4), map(5),
                                    file.logCounter >= 0 ? file.logCounter : MovedLogId(file) + 1));
    writer.Save(path);
}

// Gives an empty text when all agrees, otherwise the first mismatch. Rows are compared by
// position, so the reader has to return them in key order, moved ones included.
QString FirstDifference(legacy::LegacySource &source, const ClinicFile &file)
{
    const legacy::Table patients = source.ReadTable("PatientProfile");
    if (patients.rows.size() != size_t(file.patients))
        return QStringLiteral("%1 patients read, %2 written").arg(patients.rows.size()).arg(file.patients);
    for (int n = 1; n <= file.patients; ++n)
        if (patients.rows[size_t(n - 1)] != PatientRow(file, n))
            return QStringLiteral("patient %1 reads otherwise").arg(n);
    legacy::Table logs = source.ReadTable("LogBook");
    // One more than file.logs for the moved entry, whatever allLogsDeleted says.
    if (logs.rows.size() != size_t(file.logs + 1))
        return QStringLiteral("%1 entries read, %2 written").arg(logs.rows.size()).arg(file.logs + 1);
    // The columns in the order written, whatever order they were made in.
    if (logs.columns.size() != LogColumns.size())
        return QStringLiteral("LogBook reads with the columns %1").arg(logs.columns.join(", "));
    // Puts each row's values into LogColumns order, the order in which LogRow and MovedLogRow give
    // theirs.
    for (std::vector<Value> &row : logs.rows) {
        std::vector<Value> written;
        for (const QString &name : LogColumns)
            written.push_back(row[size_t(logs.columns.indexOf(name))]);
        row = written;
    }
    for (int i = 1; i <= file.logs; ++i)
        if (logs.rows[size_t(i - 1)] != LogRow(file, i))
            return QStringLiteral("entry %1 reads otherwise").arg(i);
    if (logs.rows.back() != MovedLogRow(file))
        return QStringLiteral("the moved entry reads otherwise");
    return {};
}

} // namespace jetwriter
