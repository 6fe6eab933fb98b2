/*
 * Builds the SQL text for a practice's tables and for the History table that records each change
 * to them, once for an SQLite file and once for a PostgreSQL server; nothing here runs it. For the
 * file, SchemaSql joins the tables with HistorySchemaSql's triggers, and SchemaStatements cuts
 * that text into single statements. For the server, the statements are a list from the start, the
 * tables first and HistoryStatements after them, since triggers need their tables and functions.
 * On both sides triggers write the history with the row before and after as JSON; the server's
 * also chain each row to the last by a hash.
 */
#include "schema.h"
#include "historychain.h"
#include <sqlite3.h>

namespace engine {

// ---------------------------------------------------------------- the file

QString SchemaSql()
{
    // The history part must come last, as its triggers name these two tables. The typeof checks
    // are there because SQLite takes a value of nearly any type into any column: a word put into
    // Age stays text and is refused, while '35' is turned into a number before the check sees it.
    // AUTOINCREMENT keeps a deleted LogBook id from being given out again, so a RowKey in the
    // history does not come to mean a second row.
    return QStringLiteral(
        "CREATE TABLE PatientProfile (\n"
        "  ID                INTEGER PRIMARY KEY CHECK (ID BETWEEN 1 AND 32767),\n"
        "  PatientName       TEXT     CHECK (PatientName IS NULL OR typeof(PatientName) = 'text'),\n"
        "  PatientFatherName TEXT     CHECK (PatientFatherName IS NULL OR typeof(PatientFatherName) = 'text'),\n"
        "  Age               DOUBLE   CHECK (Age IS NULL OR typeof(Age) IN ('integer', 'real')),\n"
        "  Gender            BOOLEAN  CHECK (Gender IS NULL OR Gender IN (0, 1)),\n"
        "  Married           BOOLEAN  CHECK (Married IS NULL OR Married IN (0, 1)),\n"
        "  CellNo            DOUBLE   CHECK (CellNo IS NULL OR typeof(CellNo) IN ('integer', 'real')),\n"
        "  City              TEXT     CHECK (City IS NULL OR typeof(City) = 'text'));\n"
        "CREATE TABLE LogBook (\n"
        "  id        INTEGER PRIMARY KEY AUTOINCREMENT,\n"
        "  PatientID INTEGER  CHECK (PatientID IS NULL OR typeof(PatientID) = 'integer'),\n"
        "  Dated     DATETIME CHECK (Dated IS NULL OR (typeof(Dated) = 'text' AND Dated GLOB "
        "'[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9]*')),\n"
        "  Advices   TEXT     CHECK (Advices IS NULL OR typeof(Advices) = 'text'),\n"
        "  Status    BOOLEAN  CHECK (Status IS NULL OR Status IN (0, 1)),\n"
        "  Amount    DOUBLE   CHECK (Amount IS NULL OR typeof(Amount) IN ('integer', 'real')));\n"
        "CREATE INDEX LogBook_PatientID ON LogBook (PatientID);\n"
        "CREATE INDEX LogBook_Dated ON LogBook (Dated);\n")
        + HistorySchemaSql();
}

namespace {

// A text as a JSON string, in plain SQL (the file's triggers run in any
// SQLCipher, which may lack JSON functions): backslash, quote, line breaks
// and tabs escaped. Other control characters stay as they are (the parser's
// depth allows no more); the history's readers escape them.
QString JsonString(const QString &value)
{
    // The innermost replace runs first and must be the one for backslashes: run later, it would
    // double the backslashes that the other escapes add. A text a"b becomes "a\"b", with its
    // quotes around it. A NULL makes the whole expression NULL, so RowJson tests for it before
    // using this.
    return QStringLiteral("'\"' || replace(replace(replace(replace(replace(%1, '\\', '\\\\'), '\"', '\\\"'), "
                          "char(10), '\\n'), char(13), '\\r'), char(9), '\\t') || '\"'")
        .arg(value);
}

// A row of PatientProfile or LogBook as a JSON object keyed by its column
// names: numbers as numbers, yes/no columns as true/false, NULL as null.
QString RowJson(const char *row, const QStringList &columns, const QStringList &yesNo, const QStringList &texts)
{
    // In SQL, joining anything with NULL gives NULL, so one empty column would wipe out the whole
    // object; that is why each kind of column has its own CASE that answers 'null'. A column in
    // neither list is taken for a number and cast without quotes: an Age of 35 in its DOUBLE
    // column is written as 35.0.
    QStringList pairs;
    for (const QString &column : columns) {
        const QString value = QStringLiteral("%1.%2").arg(QLatin1String(row), column);
        QString json;
        if (yesNo.contains(column))
            json = QStringLiteral("CASE WHEN %1 IS NULL THEN 'null' WHEN %1 THEN 'true' ELSE 'false' END").arg(value);
        else if (texts.contains(column))
            json = QStringLiteral("CASE WHEN %1 IS NULL THEN 'null' ELSE %2 END").arg(value, JsonString(value));
        else
            json = QStringLiteral("CASE WHEN %1 IS NULL THEN 'null' ELSE CAST(%1 AS TEXT) END").arg(value);
        pairs << QStringLiteral("'\"%1\":' || %2").arg(column, json);
    }
    // For two columns the result reads '{' || '"ID":' || CASE ... END || ',' || '"City":' || CASE
    // ... END || '}', an expression that SQLite works out for each changed row when the trigger
    // fires.
    return QStringLiteral("'{' || %1 || '}'").arg(pairs.join(QStringLiteral(" || ',' || ")));
}

} // namespace

// The triggers name only the columns they fill, so Address, Command and Hash are NULL in a row as
// a trigger leaves it.
QString HistorySchemaSql()
{
    QString sql = QStringLiteral(
        "CREATE TABLE History (\n"
        "  Seq       INTEGER PRIMARY KEY AUTOINCREMENT,\n"
        "  ChangedAt TEXT,\n"
        "  LocalTime TEXT,\n"
        "  TableName TEXT,\n"
        "  RowKey    INTEGER,\n"
        "  Action    TEXT,\n"
        "  Before    TEXT,\n"
        "  After     TEXT,\n"
        "  Who       TEXT,\n"
        "  Address   TEXT,\n"
        "  Command   TEXT,\n"
        "  Hash      TEXT);\n"
        "CREATE INDEX History_Row ON History (TableName, RowKey);\n");
    // What a trigger needs to know of a table. The names must match those in SchemaSql: a column
    // left out of columns is missing from Before and After, and a text column left out of texts
    // would be written without quotes, which is not JSON.
    struct Watched
    {
        const char *table;
        const char *key;
        QStringList columns, yesNo, texts;
    };
    // Dated is among the texts because the file keeps dates as text, as its CHECK demands.
    const Watched watched[] = {
        {"PatientProfile", "ID",
         {"ID", "PatientName", "PatientFatherName", "Age", "Gender", "Married", "CellNo", "City"},
         {"Gender", "Married"},
         {"PatientName", "PatientFatherName", "City"}},
        {"LogBook", "id", {"id", "PatientID", "Dated", "Advices", "Status", "Amount"}, {"Status"}, {"Dated", "Advices"}},
    };
    // Written by the file itself, whichever program writes: another
    // program's rows say so; the program's own connection signs and seals
    // them (see historychain::ConnectFile).
    for (const Watched &w : watched)
        for (const char *action : {"insert", "update", "delete"}) {
            // SQLite has no OLD row in an insert trigger and no NEW row in a delete trigger, and
            // naming one there is an error. So an insert stores NULL as Before, a delete stores
            // NULL as After, and an update stores both.
            const bool hasOld = qstrcmp(action, "insert") != 0;
            const bool hasNew = qstrcmp(action, "delete") != 0;
            // One trigger for each table and action, such as History_LogBook_update. RowKey comes
            // from the NEW row where there is one, so an update that changes the key is filed
            // under the new key, with the old one still in Before. All the values go in through a
            // single arg call, so a % in an inserted text is not taken for a placeholder.
            sql += QStringLiteral("CREATE TRIGGER History_%1_%2 AFTER %3 ON %1 BEGIN\n"
                                  "  INSERT INTO History (ChangedAt, LocalTime, TableName, RowKey, Action, Before, After, Who)\n"
                                  "  VALUES (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), datetime('now', 'localtime'), '%1', "
                                  "%4.%5, '%2',\n    %6,\n    %7,\n    'outside the program');\nEND;\n")
                       .arg(QLatin1String(w.table), QLatin1String(action), QString::fromLatin1(action).toUpper(),
                            QLatin1String(hasNew ? "NEW" : "OLD"), QLatin1String(w.key),
                            hasOld ? RowJson("OLD", w.columns, w.yesNo, w.texts) : QStringLiteral("NULL"),
                            hasNew ? RowJson("NEW", w.columns, w.yesNo, w.texts) : QStringLiteral("NULL"));
        }
    return sql;
}

QStringList SchemaStatements()
{
    // Split where SQLite sees a whole statement: a trigger's body holds ';' of its own.
    QStringList statements;
    QString current;
    for (const QString &line : SchemaSql().split(u'\n', Qt::SkipEmptyParts)) {
        current += line + u'\n';
        // sqlite3_complete knows CREATE TRIGGER and waits for its closing ";END;", so a trigger's
        // lines gather in current until then. It is asked only at line ends: each statement in
        // SchemaSql has to end its line, or two would come out as one. The closing semicolon is
        // then cut off.
        if (sqlite3_complete(current.toUtf8().constData())) {
            statements << current.trimmed().chopped(1);
            current.clear();
        }
    }
    return statements;
}

// -------------------------------------------------------------- the server

namespace pg {

// The statements can be run again on a database that has them: what exists is kept or replaced. IF
// NOT EXISTS does not compare columns, so a changed definition here leaves an existing table as it
// was. Table names carry no schema, so the connection's own search path decides where they are
// made; schema only reaches the history functions.
QStringList SchemaStatements(const QString &schema)
{
    return QStringList{
        QStringLiteral("CREATE TABLE IF NOT EXISTS \"PatientProfile\" (\n"
                       "  \"ID\"                integer PRIMARY KEY CHECK (\"ID\" BETWEEN 1 AND 32767),\n"
                       "  \"PatientName\"       text,\n"
                       "  \"PatientFatherName\" text,\n"
                       "  \"Age\"               double precision,\n"
                       "  \"Gender\"            boolean,\n"
                       "  \"Married\"           boolean,\n"
                       "  \"CellNo\"            double precision,\n"
                       "  \"City\"              text)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS \"LogBook\" (\n"
                       "  \"id\"        integer GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,\n"
                       "  \"PatientID\" integer,\n"
                       "  \"Dated\"     timestamp(0) without time zone,\n"
                       "  \"Advices\"   text,\n"
                       "  \"Status\"    boolean,\n"
                       "  \"Amount\"    double precision)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS \"LogBook_PatientID\" ON \"LogBook\" (\"PatientID\")"),
        // MAX and MIN of yes/no values, as the file answers them.
        QStringLiteral("CREATE OR REPLACE AGGREGATE max(boolean) (SFUNC = boolor_statefunc, STYPE = boolean)"),
        QStringLiteral("CREATE OR REPLACE AGGREGATE min(boolean) (SFUNC = booland_statefunc, STYPE = boolean)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS \"LogBook_Dated\" ON \"LogBook\" (\"Dated\")"),
    } + HistoryStatements(schema);
}

// The schema goes into the functions' search path as it is given, so it must already be spelled as
// an SQL identifier. pg_temp is named last because PostgreSQL otherwise looks there first for
// tables. Since the functions run as their owner, current_user would name the owner; session_user
// gives the role that logged in.
QStringList HistoryStatements(const QString &schema)
{
    // The functions run as the owner whoever writes; their search path is
    // fixed, so that no name a caller could place first is ever theirs.
    const QString definer = QStringLiteral("LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, %1, pg_temp")
                                .arg(schema);
    // One row of the chain from p_table, p_key, p_action, p_before and
    // p_after: the head is taken under the table's lock, so that two
    // workstations' changes chain one after the other, in the order of Seq.
    const QString chainVariables = QStringLiteral(
        "  v_now timestamptz := clock_timestamp();\n"
        "  v_changed text := to_char(v_now AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"');\n"
        "  v_local text := to_char(v_now, 'YYYY-MM-DD HH24:MI:SS');\n"
        "  v_who text := session_user;\n"
        "  v_address text := host(inet_client_addr());\n"
        "  v_command text := nullif(current_setting('quorvane.command', true), '');\n"
        "  v_previous text;\n"
        "  v_seq bigint;\n");
    // The lock comes before the head is read and lasts until the transaction ends; without it two
    // writers could follow the same head. Seq is drawn by hand because the hash includes it, hence
    // OVERRIDING SYSTEM VALUE. concat_ws skips NULLs, so each field that may be NULL becomes '' to
    // hold its place: otherwise a row with only Before could hash like one with only After. The
    // first row follows ''. Another order, separator or date format gives another hash for the
    // same row.
    const QString chain = QStringLiteral(
        "  LOCK TABLE \"History\" IN EXCLUSIVE MODE;\n"
        "  SELECT \"Hash\" INTO v_previous FROM \"History\" ORDER BY \"Seq\" DESC LIMIT 1;\n"
        "  v_seq := nextval('\"History_Seq_seq\"');\n"
        "  INSERT INTO \"History\" OVERRIDING SYSTEM VALUE VALUES (v_seq, v_changed, v_local, p_table, p_key, p_action, "
        "p_before, p_after, v_who, v_address, v_command,\n"
        "    encode(sha256(convert_to(concat_ws(chr(31), coalesce(v_previous, ''), v_seq::text, v_changed, v_local, "
        "coalesce(p_table, ''), coalesce(p_key::text, ''), coalesce(p_action, ''), coalesce(p_before, ''), "
        "coalesce(p_after, ''), coalesce(v_who, ''), coalesce(v_address, ''), coalesce(v_command, '')), 'UTF8')), "
        "'hex'));\n");
    // Each table's own trigger function, reading its key straight from the row.
    const auto written = [&](const QString &table, const QString &key) {
        // An update passes both IFs, so p_key ends as the new row's key, as in the file. The
        // result of an AFTER row trigger is ignored, so NULL does not cancel the change.
        return QStringLiteral("CREATE OR REPLACE FUNCTION \"History_%1\"() RETURNS trigger %2 AS $$\n"
                              "DECLARE\n"
                              "  p_table text := '%1';\n"
                              "  p_action text := lower(TG_OP);\n"
                              "  p_key bigint;\n"
                              "  p_before text;\n"
                              "  p_after text;\n"
                              "%3"
                              "BEGIN\n"
                              "  IF TG_OP <> 'INSERT' THEN p_before := row_to_json(OLD)::text; p_key := OLD.\"%4\"; END IF;\n"
                              "  IF TG_OP <> 'DELETE' THEN p_after := row_to_json(NEW)::text; p_key := NEW.\"%4\"; END IF;\n"
                              "%5"
                              "  RETURN NULL;\n"
                              "END $$")
            .arg(table, definer, chainVariables, key, chain);
    };
    // The order matters: the table before its index, the functions before the REVOKE and the
    // triggers that name them. PostgreSQL lets everyone execute a new function, so the REVOKE is
    // what keeps other roles from calling History_Add; the triggers still fire for them, as firing
    // needs no such right.
    return {
        QStringLiteral("CREATE TABLE IF NOT EXISTS \"History\" (\n"
                       "  \"Seq\"       bigint GENERATED ALWAYS AS IDENTITY (SEQUENCE NAME \"History_Seq_seq\") "
                       "PRIMARY KEY,\n"
                       "  \"ChangedAt\" text,\n"
                       "  \"LocalTime\" text,\n"
                       "  \"TableName\" text,\n"
                       "  \"RowKey\"    bigint,\n"
                       "  \"Action\"    text,\n"
                       "  \"Before\"    text,\n"
                       "  \"After\"     text,\n"
                       "  \"Who\"       text,\n"
                       "  \"Address\"   text,\n"
                       "  \"Command\"   text,\n"
                       "  \"Hash\"      text)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS \"History_Row\" ON \"History\" (\"TableName\", \"RowKey\")"),
        // A row the tool writes of its own (a copy's), chained as the triggers' are.
        QStringLiteral("CREATE OR REPLACE FUNCTION \"History_Add\"(p_table text, p_key bigint, p_action text, "
                       "p_before text, p_after text) RETURNS void %1 AS $$\n"
                       "DECLARE\n"
                       "%2"
                       "BEGIN\n"
                       "%3"
                       "END $$")
            .arg(definer, chainVariables, chain),
        written(QStringLiteral("PatientProfile"), QStringLiteral("ID")),
        written(QStringLiteral("LogBook"), QStringLiteral("id")),
        QStringLiteral("REVOKE ALL ON FUNCTION \"History_Add\"(text, bigint, text, text, text), \"History_PatientProfile\"(), "
                       "\"History_LogBook\"() FROM PUBLIC"),
        QStringLiteral("CREATE OR REPLACE TRIGGER \"PatientProfile_History\" AFTER INSERT OR UPDATE OR DELETE ON "
                       "\"PatientProfile\" FOR EACH ROW EXECUTE FUNCTION \"History_PatientProfile\"()"),
        QStringLiteral("CREATE OR REPLACE TRIGGER \"LogBook_History\" AFTER INSERT OR UPDATE OR DELETE ON "
                       "\"LogBook\" FOR EACH ROW EXECUTE FUNCTION \"History_LogBook\"()"),
    };
}

} // namespace pg

} // namespace engine
