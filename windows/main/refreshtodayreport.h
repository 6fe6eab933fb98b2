#pragma once

namespace modMain {

// Computes today's takings and writes them into the main window's figure,
// shown or hidden. A failing read travels to the caller.
void RefreshTodayReport();

} // namespace modMain
