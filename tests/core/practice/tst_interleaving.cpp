// Workstations and windows interleaving on the server, at random: two windows
// of the program (its one connection, through the routines the windows use)
// and a window of another workstation load profiles and visits, read the
// same rows elsewhere, save changes, delete visits, create patients and
// visits, and lose their connections. After every step:
// - every change reported saved is stored, unless a later save that had
//   loaded it replaced it (the server holds exactly what the model does);
// - a save that loaded an older version than the stored one never succeeds;
// - every refusal names its cause.
// A failing sequence shrinks to a short one; each found is kept below as a
// plain case.
//
// Bounded for CI (20 sequences of up to 40 steps, a few seconds). Longer
// runs: KQ_MODEL_SOAK=<sequences> (of up to 80 steps), or RapidCheck's own
// RC_PARAMS (max_success sequences of up to max_size steps, seed=...).
#include "core/engine/engine.h"
#include "core/practice/modmain.h"
#include "core/engine/pgbackend.h"
#include "support/testsupport.h"
#include <QDate>
#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <map>
#include <rapidcheck/gtest.h>

using namespace testsupport;

namespace {

engine::Connection &cnn = modMain::cnnMain;

const QString ChangedCause = "has changed this record since it was loaded here";
const QString DeletedCause = "has deleted this record since it was loaded here";

// A stored row as the model knows it: two values (a profile's name and city,
// a visit's advices and amount) and how many saves it has had.
struct Row
{
    QString a, b;
    int revision = 0;
    bool operator==(const Row &o) const { return a == o.a && b == o.b; }
};

struct Window
{
    int station = 0; // 0: this program (cnnMain), 1: the other workstation
    enum Kind { Empty, Profile, Visit } kind = Empty;
    int id = 0;
    Row loaded; // the values as loaded and then typed over, and the revision loaded
    engine::RowVersion version = 0;
};

// One step: what, which window or workstation, which row, which value.
struct Step
{
    enum Kind {
        LoadProfile,
        LoadVisit,
        ReadElsewhere,
        Save,
        DeleteVisit,
        CreatePatient,
        AddVisit,
        LoseConnections,
        Count
    };
    int kind = 0;
    int window = 0;
    int target = 0;
    int field = 0;
};

std::ostream &operator<<(std::ostream &os, const Step &s)
{
    static const char *names[] = {"LoadProfile", "LoadVisit",     "ReadElsewhere", "Save",
                                  "DeleteVisit", "CreatePatient", "AddVisit",      "LoseConnections"};
    return os << names[s.kind] << "(window " << s.window << ", target " << s.target << ", field " << s.field << ")";
}

class Interleaving
{
public:
    explicit Interleaving(engine::Connection &other) : m_other(other) {}

    // Runs the steps from a fresh database; empty when every check held,
    // else the trace up to the step that broke one.
    QString Run(const std::vector<Step> &steps)
    {
        server::Clear();
        m_profiles.clear();
        m_visits.clear();
        m_windows = {Window{0}, Window{0}, Window{1}};
        m_trace.clear();
        m_serial = 0;
        for (int patient = 1; patient <= 2; ++patient)
            CreatePatient(0);
        AddVisit(0, 0);
        AddVisit(1, 1);
        if (const QString broken = Check(); !broken.isEmpty())
            return broken;
        for (const Step &step : steps) {
            std::ostringstream shown;
            shown << step;
            m_trace << QString::fromStdString(shown.str());
            if (const QString broken = Do(step); !broken.isEmpty())
                return Trace(broken);
            if (const QString broken = Check(); !broken.isEmpty())
                return Trace(broken);
        }
        return {};
    }

private:
    engine::Connection &m_other;
    std::map<int, Row> m_profiles, m_visits;
    std::vector<Window> m_windows;
    QStringList m_trace;
    MessageRecorder m_messages;
    int m_serial = 0; // makes every typed value new

    engine::Connection &Station(int station) { return station == 0 ? cnn : m_other; }

    QString Trace(const QString &broken) const { return m_trace.join("\n") + "\n=> " + broken; }

    QString Value(const char *what) { return QStringLiteral("%1 %2").arg(what).arg(++m_serial); }

    // The row of the map picked by target, or nothing in an empty map.
    static std::optional<int> Pick(const std::map<int, Row> &rows, int target)
    {
        if (rows.empty())
            return std::nullopt;
        auto it = rows.begin();
        std::advance(it, target % int(rows.size()));
        return it->first;
    }

    static QString ProfileRead(int id)
    {
        return "SELECT PatientName, City FROM [PatientProfile] WHERE id=" + QString::number(id);
    }

    QString Do(const Step &step)
    {
        Window &w = m_windows[size_t(step.window) % m_windows.size()];
        switch (step.kind) {
        case Step::LoadProfile: {
            const auto id = Pick(m_profiles, step.target);
            if (!id)
                return {};
            w.kind = Window::Profile;
            w.id = *id;
            w.version = 0;
            if (w.station == 0) {
                // Column after column, as the profile window loads.
                w.loaded.a = modMain::LookupValueById("PatientName", "PatientProfile", qint16(*id), &w.version);
                w.loaded.b = modMain::LookupValueById("City", "PatientProfile", qint16(*id), &w.version);
            } else {
                auto rs = m_other.OpenRecordset(ProfileRead(*id));
                w.loaded.a = rs->Fields(0).toString();
                w.loaded.b = rs->Fields(1).toString();
                w.version = rs->Version();
            }
            w.loaded.revision = m_profiles[*id].revision;
            return {};
        }
        case Step::LoadVisit: {
            const auto id = Pick(m_visits, step.target);
            if (!id)
                return {};
            w.kind = Window::Visit;
            w.id = *id;
            w.version = 0;
            const QString entry = QString::number(*id);
            if (w.station == 0) {
                // As the visit editor loads, by id and day.
                w.loaded.a = modMain::LookupLogValue("Advices", entry, QDate(2014, 3, 1), &w.version);
                w.loaded.b = modMain::LookupLogValue("Amount", entry, QDate(2014, 3, 1), &w.version);
            } else {
                auto rs = m_other.OpenRecordset("SELECT Advices, Amount FROM [LogBook] WHERE id=" + entry);
                w.loaded.a = rs->Fields(0).toString();
                w.loaded.b = QString::number(rs->Fields(1).toDouble());
                w.version = rs->Version();
            }
            w.loaded.revision = m_visits[*id].revision;
            return {};
        }
        case Step::ReadElsewhere: {
            // What the log book, the visit editor and the search read by id,
            // in a window that saves nothing.
            if (const auto id = Pick(m_profiles, step.target))
                Station(step.window % 2).OpenRecordset(ProfileRead(*id));
            if (const auto id = Pick(m_visits, step.target))
                Station(step.window % 2).OpenRecordset("SELECT * FROM [LogBook] WHERE id=" + QString::number(*id));
            return {};
        }
        case Step::Save: return Save(w, step.field);
        case Step::DeleteVisit: return DeleteVisit(w);
        case Step::CreatePatient: CreatePatient(step.window % 2); return {};
        case Step::AddVisit: AddVisit(step.window % 2, step.target); return {};
        case Step::LoseConnections: LoseConnections(); return {};
        }
        return {};
    }

    // The window's values, one of them typed over, saved as loaded.
    QString Save(Window &w, int field)
    {
        if (w.kind == Window::Empty)
            return {};
        auto &rows = w.kind == Window::Profile ? m_profiles : m_visits;
        if (field % 2 == 0)
            w.loaded.a = Value(w.kind == Window::Profile ? "NAME" : "ADVICE");
        else
            w.loaded.b = w.kind == Window::Profile ? Value("CITY") : QString::number(100 + ++m_serial);
        const auto stored = rows.find(w.id);
        const bool current = stored != rows.end() && stored->second.revision == w.loaded.revision;
        const QString table = w.kind == Window::Profile ? "PatientProfile" : "LogBook";
        const modMain::Assignments assignments =
            w.kind == Window::Profile ? modMain::Assignments{{"PatientName", w.loaded.a}, {"City", w.loaded.b}}
                                      : modMain::Assignments{{"Advices", w.loaded.a}, {"Amount", w.loaded.b}};
        QString refusal;
        if (w.station == 0) {
            m_messages.Clear();
            refusal = modMain::UpdateRecord(table, assignments, w.id, &w.version) ? QStringLiteral("(no failure)")
                      : m_messages.messages.isEmpty()                             ? QStringLiteral("(no message)")
                                                                                  : m_messages.Last().text;
        } else {
            refusal = FailureOf([&] {
                m_other.Execute("UPDATE [" + table + "] SET " + assignments[0].first + " = ?, " + assignments[1].first
                                    + " = ? WHERE id=" + QString::number(w.id),
                                {assignments[0].second, assignments[1].second}, &w.version);
            });
        }
        if (!current || refusal != "(no failure)")
            return Judged("save", current, stored == rows.end(), refusal);
        w.loaded.revision = stored->second.revision + 1;
        stored->second = w.loaded;
        return {};
    }

    // What broke, when a write of the current version did not succeed or one
    // of an older version did not fail naming its cause; nothing otherwise.
    static QString Judged(const QString &write, bool current, bool gone, const QString &refusal)
    {
        if (current)
            return QStringLiteral("a %1 of the current version was refused: %2").arg(write, refusal);
        if (refusal == "(no failure)")
            return QStringLiteral("a %1 of an older version succeeded").arg(write);
        if (!refusal.contains(gone ? DeletedCause : ChangedCause))
            return "the refusal does not name its cause: " + refusal;
        return {};
    }

    // As the log book deletes the entry it lists, holding to its version.
    QString DeleteVisit(Window &w)
    {
        if (w.kind != Window::Visit)
            return {};
        const auto stored = m_visits.find(w.id);
        const bool current = stored != m_visits.end() && stored->second.revision == w.loaded.revision;
        const QString refusal = FailureOf([&] {
            Station(w.station).Execute("DELETE FROM [LogBook] WHERE id=" + QString::number(w.id), {}, &w.version);
        });
        if (!current || refusal != "(no failure)")
            return Judged("delete", current, stored == m_visits.end(), refusal);
        m_visits.erase(stored);
        w.kind = Window::Empty;
        return {};
    }

    void CreatePatient(int station)
    {
        const Row row{Value("NAME"), Value("CITY"), 1};
        int id = 0;
        if (station == 0) {
            const modMain::NewId saved =
                modMain::CreateRecordWithNextId("PatientProfile", {"PatientName", "City"}, {row.a, row.b});
            ASSERT_TRUE(saved.id);
            id = *saved.id;
        } else {
            const QVariant largest = m_other.OpenRecordset("SELECT MAX(id) FROM [PatientProfile]")->Fields(0);
            id = largest.isNull() ? 1 : largest.toInt() + 1;
            m_other.Execute("INSERT INTO [PatientProfile] (ID, PatientName, City) VALUES (?, ?, ?)",
                            {qint64(id), row.a, row.b});
        }
        m_profiles[id] = row;
    }

    void AddVisit(int station, int target)
    {
        const auto patient = Pick(m_profiles, target);
        if (!patient)
            return;
        const Row row{Value("ADVICE"), QString::number(100 + ++m_serial), 1};
        const QVariantList values = {qint64(*patient), QDate(2014, 3, 1), row.a, false, row.b.toDouble()};
        if (station == 0)
            ASSERT_TRUE(modMain::CreateRecord("LogBook", {"PatientID", "Dated", "Advices", "Status", "Amount"}, values));
        else
            m_other.Execute("INSERT INTO [LogBook] (PatientID, Dated, Advices, Status, Amount) VALUES (?, ?, ?, ?, ?)",
                            values);
        const int id = Station(station).OpenRecordset("SELECT MAX(id) FROM [LogBook]")->Fields(0).toInt();
        m_visits[id] = row;
    }

    // The server ends every session of the program's role but one of its own;
    // each workstation connects again with its next statement.
    void LoseConnections()
    {
        engine::PgBackend killer(server::Program(), server::ProgramPassword());
        PQclear(PQexec(killer.Raw(), "SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                                     "WHERE usename = current_user AND pid <> pg_backend_pid()"));
    }

    // The server holds what the model does.
    QString Check()
    {
        std::map<int, Row> profiles, visits;
        for (auto rs = cnn.OpenRecordset("SELECT ID, PatientName, City FROM [PatientProfile]"); !rs->AtEnd();
             rs->MoveNext())
            profiles[rs->Fields(0).toInt()] = Row{rs->Fields(1).toString(), rs->Fields(2).toString(), 0};
        for (auto rs = cnn.OpenRecordset("SELECT ID, Advices, Amount FROM [LogBook]"); !rs->AtEnd(); rs->MoveNext())
            visits[rs->Fields(0).toInt()] = Row{rs->Fields(1).toString(), QString::number(rs->Fields(2).toDouble()), 0};
        auto shown = [](const std::map<int, Row> &rows) {
            QStringList all;
            for (const auto &[id, row] : rows)
                all << QStringLiteral("%1: %2 / %3").arg(id).arg(row.a, row.b);
            return all.join(", ");
        };
        if (profiles != m_profiles)
            return "profiles stored: " + shown(profiles) + "; expected: " + shown(m_profiles);
        if (visits != m_visits)
            return "visits stored: " + shown(visits) + "; expected: " + shown(m_visits);
        return {};
    }
};

class InterleavingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!OnServer())
            GTEST_SKIP() << "the file has one program to itself (a second one is refused at start)";
        db = std::make_unique<TempDatabase>();
        other.OpenServer(server::Program(), server::ProgramPassword());
    }

    LocaleScope locale{QLocale(QLocale::English, QLocale::UnitedStates)};
    std::unique_ptr<TempDatabase> db;
    engine::Connection other;

    void Expect(const std::vector<Step> &steps)
    {
        Interleaving run(other);
        const QString broken = run.Run(steps);
        EXPECT_TRUE(broken.isEmpty()) << qPrintable(broken);
    }
};

// Loads and saves more often than the rest, so that windows often hold the
// same row.
rc::Gen<Step> AnyStep()
{
    const auto kind = rc::gen::weightedElement<int>({{3, Step::LoadProfile},
                                                     {3, Step::LoadVisit},
                                                     {2, Step::ReadElsewhere},
                                                     {5, Step::Save},
                                                     {1, Step::DeleteVisit},
                                                     {1, Step::CreatePatient},
                                                     {1, Step::AddVisit},
                                                     {1, Step::LoseConnections}});
    return rc::gen::map(rc::gen::tuple(kind, rc::gen::inRange(0, 3), rc::gen::inRange(0, 4), rc::gen::inRange(0, 2)),
                        [](const std::tuple<int, int, int, int> &t) {
                            return Step{std::get<0>(t), std::get<1>(t), std::get<2>(t), std::get<3>(t)};
                        });
}

TEST_F(InterleavingTest, EveryChangeReportedSavedIsKeptAndNoOlderVersionIsSaved)
{
    Interleaving model(other);
    int sequences = 0;
    qint64 steps = 0;
    QElapsedTimer timer;
    timer.start();
    // Sequences of 0 to length steps; RapidCheck's size is left to shrinking.
    const int soak = qEnvironmentVariableIntValue("KQ_MODEL_SOAK");
    const bool own = !qEnvironmentVariableIsEmpty("RC_PARAMS");
    const int length = own ? rc::detail::configuration().testParams.maxSize : soak > 0 ? 80 : 40;
    const auto property = [&] {
        const auto sequence = *rc::gen::resize(length, rc::gen::container<std::vector<Step>>(AnyStep()));
        ++sequences;
        steps += qint64(sequence.size());
        const QString broken = model.Run(sequence);
        if (!broken.isEmpty())
            RC_FAIL(broken.toStdString());
    };
    rc::detail::TestMetadata metadata;
    metadata.id = "InterleavingTest/EveryChangeReportedSavedIsKeptAndNoOlderVersionIsSaved";
    const rc::detail::TestResult result = [&] {
        if (own)
            return rc::detail::checkTestable(property, metadata);
        rc::detail::TestParams params = rc::detail::configuration().testParams;
        params.maxSuccess = soak > 0 ? soak : 20;
        return rc::detail::checkTestable(property, metadata, params);
    }();
    std::ostringstream report;
    rc::detail::printResultMessage(result, report);
    std::cout << "Interleaving: " << sequences << " sequences, " << steps << " steps in all, " << timer.elapsed()
              << " ms\n";
    EXPECT_TRUE(result.is<rc::detail::SuccessResult>()) << report.str();
}

// The faults and counterexamples found, as plain cases.
TEST_F(InterleavingTest, AReadOfTheRowInAnotherWindowDoesNotRenewTheLoadedVersion)
{
    // Window 0 loads patient 1; the other workstation saves it; window 1 (the
    // log book, say) reads it; window 0's save is refused.
    Expect({{Step::LoadProfile, 0, 0, 0},
            {Step::LoadProfile, 2, 0, 0},
            {Step::Save, 2, 0, 0},
            {Step::ReadElsewhere, 0, 0, 0},
            {Step::Save, 0, 0, 1}});
}

TEST_F(InterleavingTest, TwoWindowsOfTheProgramOnOneRow)
{
    // Both windows load visit 1; the second saves; the first's save and then
    // its delete are refused; loaded again, it saves twice and deletes.
    Expect({{Step::LoadVisit, 0, 0, 0},
            {Step::LoadVisit, 1, 0, 0},
            {Step::Save, 1, 0, 0},
            {Step::Save, 0, 0, 1},
            {Step::DeleteVisit, 0, 0, 0},
            {Step::LoadVisit, 0, 0, 0},
            {Step::Save, 0, 0, 0},
            {Step::Save, 0, 0, 1},
            {Step::DeleteVisit, 0, 0, 0}});
}

TEST_F(InterleavingTest, AVisitDeletedElsewhereIsNeverReportedSaved)
{
    // Each later save or delete from the window that had loaded it is
    // refused as well, not written nowhere and reported saved.
    Expect({{Step::LoadVisit, 0, 0, 0},
            {Step::LoadVisit, 2, 0, 0},
            {Step::DeleteVisit, 2, 0, 0},
            {Step::Save, 0, 0, 0},
            {Step::Save, 0, 0, 1},
            {Step::DeleteVisit, 0, 0, 0},
            {Step::LoadVisit, 1, 0, 0},
            {Step::DeleteVisit, 1, 0, 0},
            {Step::DeleteVisit, 1, 0, 0}});
}

TEST_F(InterleavingTest, TwoProfileWindowsSavingOneAfterTheOther)
{
    // Shrunk from a run on a backend that read the version per connection.
    Expect({{Step::LoadProfile, 0, 0, 0}, {Step::LoadProfile, 1, 0, 0}, {Step::Save, 0, 0, 0}, {Step::Save, 1, 0, 0}});
}

TEST_F(InterleavingTest, ASaveAfterTheConnectionsWereLostHoldsToTheLoadedVersion)
{
    Expect({{Step::LoadProfile, 0, 1, 0},
            {Step::LoadProfile, 2, 1, 0},
            {Step::LoseConnections, 0, 0, 0},
            {Step::Save, 2, 0, 1},
            {Step::LoseConnections, 0, 0, 0},
            {Step::Save, 0, 0, 0},
            {Step::Save, 2, 0, 0}});
}

} // namespace
