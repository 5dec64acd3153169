// The stations of a bus as the bus view's text box shows them: addresses and ranges separated by
// commas ("1-32,40,41"), read back by ktr::bus::ParseStations. Std only.
#pragma once

#include <string>
#include <vector>

namespace busview {

// The shortest text of that form for the stations, ascending: runs of three or more as ranges.
std::string StationListText(const std::vector<int>& stations);

}  // namespace busview
