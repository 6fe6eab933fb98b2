// Asking whether a value exists: no row and Null are "no value", a failing
// read is a failure.
#include "core/base/failure.h"
#include "core/practice/modmain.h"
#include "support/testsupport.h"
#include <gtest/gtest.h>

using namespace testsupport;

namespace {

class FindValue : public ::testing::Test
{
protected:
    TempDatabase db;
};

TEST_F(FindValue, NoRowAndNullAreNoValue)
{
    EXPECT_EQ(modMain::FindValue("MAX(id)", "PatientProfile"), std::nullopt);            // Null of an empty table
    EXPECT_EQ(modMain::FindValueById("PatientName", "PatientProfile", 7), std::nullopt); // no row
    db.AddPatient(7, "SADIA KHAN");
    db.Exec("UPDATE PatientProfile SET PatientFatherName = NULL WHERE id = 7");
    EXPECT_EQ(modMain::FindValueById("PatientFatherName", "PatientProfile", 7), std::nullopt);
    EXPECT_EQ(modMain::FindValueById("PatientName", "PatientProfile", 7), QStringLiteral("SADIA KHAN"));
    EXPECT_EQ(modMain::FindValue("MAX(id)", "PatientProfile"), QStringLiteral("7"));
    // An empty text is a value, not its absence.
    db.Exec("UPDATE PatientProfile SET City = '' WHERE id = 7");
    EXPECT_EQ(modMain::FindValueById("City", "PatientProfile", 7), QString(""));
}

TEST_F(FindValue, AFailingReadIsAFailure)
{
    db.AddPatient(7, "SADIA KHAN");
    EXPECT_THROW(modMain::FindValueById("NoSuchColumn", "PatientProfile", 7), Failure);
    EXPECT_THROW(modMain::FindValue("MAX(id)", "NoSuchTable"), Failure);
}

} // namespace
