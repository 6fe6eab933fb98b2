/*
 * Builds the benchmark database by putting one seeded number generator through a fixed series of
 * draws. Generate has the database tool create the file, opens it through the engine and writes
 * the patients and then the visits in one transaction. Patients and visits draw from the same
 * Random, so the order of the draws is part of the data: adding, dropping or moving one shifts the
 * draws after it. Problems come back as text, whether the tool reports them or the engine throws
 * them.
 */
#include "benchdata.h"
#include "core/engine/engine.h"
#include "core/base/failure.h"
#include "tools/filetasks.h"
#include <QVariantList>
#include <algorithm>
#include <vector>

namespace benchdata {

namespace {

// SplitMix64: the same numbers from every compiler and library.
class Random
{
public:
    explicit Random(quint64 seed) : m_state(seed) {}
    quint64 Next()
    {
        // The step is odd and the sum wraps at 64 bits, so the state meets every 64-bit value
        // before it repeats.
        quint64 z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // The result runs from 0 to bound - 1; bound must be above 0, since a remainder by 0 is
    // undefined.
    int Below(int bound) { return int(Next() % quint64(bound)); }
    template <class T, std::size_t N>
    const T &Pick(const T (&items)[N])
    {
        return items[Below(int(N))];
    }

private:
    quint64 m_state;
};

const char *const FirstNames[] = {
    "AMINA",  "BILAL",   "SARA",   "USMAN",  "ZAINAB", "HAMZA", "AYESHA", "OMAR",    "FATIMA", "ALI",
    "HASSAN", "MARYAM",  "IMRAN",  "NADIA",  "FAISAL", "SADIA", "KAMRAN", "HINA",    "ASIF",   "RABIA",
    "TARIQ",  "SANA",    "JAVED",  "IQRA",   "NOMAN",  "SAIMA", "WAQAR",  "MEHWISH", "ZAHID",  "ANUM",
    "RASHID", "KHADIJA", "SHAHID", "BUSHRA", "ADNAN",  "NAILA", "YASIR",  "SAMINA",  "DANISH", "FARAH",
};
const char *const Surnames[] = {
    "KHAN",    "AHMED",    "ALI",    "TARIQ",  "RAZA",   "HUSSAIN", "MALIK",   "SHAH",  "BUTT",  "CHAUDHRY",
    "QURESHI", "SIDDIQUI", "MIRZA",  "SHEIKH", "AWAN",   "BHATTI",  "GILL",    "JAMIL", "RANA",  "ANSARI",
    "IQBAL",   "ABBASI",   "HASHMI", "ZAIDI",  "BALOCH", "MEMON",   "DURRANI", "NIAZI", "KAZMI", "ARAIN",
};
const char *const Cities[] = {"LAHORE", "KARACHI",    "ISLAMABAD", "MULTAN",    "PESHAWAR",
                              "QUETTA", "FAISALABAD", "SIALKOT",   "HYDERABAD", "GUJRANWALA"};
// A visit draws one of these eight at random, so about one in eight gets the empty advice.
const char *const Advices[] = {
    "REST FOR THREE DAYS.\r\nPARACETAMOL 500 MG TWICE DAILY.",
    "BLOOD TEST; REVIEW IN ONE WEEK.",
    "CONTINUE THE SAME MEDICINE.",
    "DIET CONTROL, WALK 30 MINUTES DAILY.",
    "X-RAY CHEST. COUGH SYRUP 10 ML THRICE DAILY.",
    "BP 130/85. REDUCE SALT.",
    "FOLLOW UP AFTER TWO WEEKS.",
    "",
};

struct Visit
{
    qint64 patient;
    QDate dated;
};

} // namespace

QString Generate(const QString &path, const QString &password, Size size)
{
    if (const QString problem = filetasks::Create(path, password, false); !problem.isEmpty())
        return problem;
    try {
        engine::Connection connection;
        connection.OpenFile(path, password);
        Random random(20250630);
        connection.Execute("BEGIN");
        for (int id = 1; id <= size.patients; ++id) {
            const QString surname = QString::fromLatin1(random.Pick(Surnames));
            QString name = QString::fromLatin1(random.Pick(FirstNames)) + u' ' + surname;
            // The rare patient takes one extra first-name draw. Size::Rare keeps the ID within a
            // small set: with 100 patients it is 99.
            if (id == size.Rare())
                name = QString::fromLatin1(random.Pick(FirstNames)) + u' ' + RareName;
            const QString father = QString::fromLatin1(random.Pick(FirstNames)) + u' ' + surname;
            // Every 97th patient has a null age and takes no draw for it; the others get 1 +
            // 0..89, so 1 to 90.
            const QVariant age = id % 97 == 0 ? QVariant() : QVariant(double(1 + random.Below(90)));
            // The draws inside the braces run from left to right, as the language promises for a
            // braced list; as plain function arguments their order would be up to the compiler.
            connection.Execute("INSERT INTO PatientProfile (ID, PatientName, PatientFatherName, Age, Gender, Married, "
                               "CellNo, City) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                               {qint64(id), name, father, age, random.Below(2) == 1, random.Below(3) > 0,
                                double(3000000000ll + random.Below(499999999)), QString::fromLatin1(random.Pick(Cities))});
        }
        // Visits in the order of their days, as a practice records them.
        const int days = int(FirstDay().daysTo(LastDay())) + 1;
        std::vector<Visit> visits;
        visits.reserve(size.visits);
        for (int i = 0; i < size.visits; ++i) {
            // With 100,000 visits the first 2,000 go to patient 1. The rest draw from 2 up to
            // size.patients, so patient 1 gets no more; this needs at least two patients, or Below
            // would divide by 0.
            const qint64 patient = i < size.BusyVisits() ? BusyPatient : 2 + random.Below(size.patients - 1);
            visits.push_back({patient, FirstDay().addDays(random.Below(days))});
        }
        // Many visits share a day. The stable sort keeps those in the order drawn, where a plain
        // sort could order them differently from one library to another.
        std::stable_sort(visits.begin(), visits.end(), [](const Visit &a, const Visit &b) { return a.dated < b.dated; });
        // Advice, status and amount are drawn here, after the sort, so they follow the sorted
        // order. Amounts run from 200 to 200 + 50 * 56 = 3000.
        for (const Visit &visit : visits)
            connection.Execute("INSERT INTO LogBook (PatientID, Dated, Advices, Status, Amount) VALUES (?, ?, ?, ?, ?)",
                               {visit.patient, visit.dated, QString::fromLatin1(random.Pick(Advices)),
                                random.Below(4) > 0, double(200 + 50 * random.Below(57))});
        connection.Execute("COMMIT");
        connection.Close();
    } catch (const Failure &failure) {
        return failure.description();
    }
    return {};
}

} // namespace benchdata
