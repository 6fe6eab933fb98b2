#pragma once
#include <QDate>

namespace engine {
class Connection;
}

// A few patients and visits over the last weeks, for a first look.
void WriteDemoData(engine::Connection &connection, const QDate &today);
