/*
 * Inserts fixed sample patients, then log entries for them, through a connection the caller has
 * opened. The patients go first because the entries refer to the numbers given out in the first
 * loop. Dates count back from the day passed in, so the same day gives the same rows.
 */
#include "demodata.h"
#include "core/engine/engine.h"
#include <QStringList>

void WriteDemoData(engine::Connection &connection, const QDate &today)
{
    struct Patient
    {
        const char *name, *father;
        double age;
        bool male, married;
        double cell;
        const char *city;
    };
    static const Patient patients[] = {
        {"AMINA KHAN", "RASHID KHAN", 34, false, true, 3001234567.0, "LAHORE"},
        {"BILAL AHMED", "NASIR AHMED", 52, true, true, 3217654321.0, "KARACHI"},
        {"SARA O'BRIEN", "PATRICK O'BRIEN", 8, false, false, 3335550101.0, "ISLAMABAD"},
        {"USMAN TARIQ", "TARIQ MAHMOOD", 27, true, false, 3451112233.0, "MULTAN"},
        {"ZAINAB ALI", "ALI RAZA", 61, false, true, 3009876543.0, "PESHAWAR"},
    };
    static const char *advices[] = {
        "REST FOR THREE DAYS.\nPARACETAMOL 500 MG TWICE DAILY.",
        "BLOOD TEST; REVIEW IN ONE WEEK.",
        "CONTINUE THE SAME MEDICINE.",
        "DIET CONTROL, WALK 30 MINUTES DAILY.",
    };

    int id = 0;
    for (const auto &p : patients) {
        // Raised before the insert, so the patients get 1 to 5; afterwards it is their number, by
        // which the visits are spread over them.
        ++id;
        connection.Execute("INSERT INTO PatientProfile (ID, PatientName, PatientFatherName, Age, Gender, Married, "
                           "CellNo, City) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                           {qint64(id), QString::fromUtf8(p.name), QString::fromUtf8(p.father), p.age, p.male,
                            p.married, p.cell, QString::fromUtf8(p.city)});
    }
    // Visits over the last three weeks, two of them today.
    const int days[] = {20, 17, 13, 10, 6, 3, 1, 0, 0};
    // Patient, advice and amount are picked by remainder: at n = 6 that is patient 2, the third
    // advice and 500.
    int n = 0;
    for (int ago : days) {
        const qint64 patient = 1 + n % id;
        // Status is true for a past day and false for a visit dated today.
        connection.Execute("INSERT INTO LogBook (PatientID, Dated, Advices, Status, Amount) VALUES (?, ?, ?, ?, ?)",
                           {patient, today.addDays(-ago), QString::fromUtf8(advices[n % 4]), ago > 0,
                            double(500 + 250 * (n % 3))});
        ++n;
    }
}
