/*
 * Gives access to the current row's values by column position or name; a name is first turned into
 * an index, so both ways pass the same column and row checks.
 */
#include "recordset.h"

namespace engine {

Recordset::Recordset(QStringList names, QVector<QVariantList> rows)
    : m_names(std::move(names)), m_rows(std::move(rows))
{
}

QVariant Recordset::Fields(int index) const
{
    if (index < 0 || index >= m_names.size())
        throw Failure(QStringLiteral("The result has no column number %1.").arg(index));
    if (AtEnd())
        throw Failure(QStringLiteral("No current record."));
    return m_rows[m_current][index];
}

QVariant Recordset::Fields(const QString &name) const
{
    return Fields(FieldIndex(name));
}

int Recordset::FieldIndex(const QString &name) const
{
    // The first match wins: with columns "ID" and "id", either name gives index 0.
    for (int i = 0; i < m_names.size(); ++i)
        if (m_names[i].compare(name, Qt::CaseInsensitive) == 0)
            return i;
    throw Failure(QStringLiteral("The result has no column named '%1'.").arg(name));
}

} // namespace engine
