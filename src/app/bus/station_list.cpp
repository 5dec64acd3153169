/*
 * Turns station addresses into short text, sorted and without duplicates, with runs joined by a
 * dash; an empty list gives an empty string.
 */
#include "bus/station_list.h"

#include <algorithm>

namespace busview {

std::string StationListText(const std::vector<int>& stations) {
    std::vector<int> sorted = stations;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    std::string text;
    for (std::size_t i = 0; i < sorted.size();) {
        std::size_t j = i;
        while (j + 1 < sorted.size() && sorted[j + 1] == sorted[j] + 1) ++j;
        if (!text.empty()) text += ',';
        // A run needs three numbers for a dash: {3,1,2,6,5} gives "1-3,5,6", the pair staying
        // apart.
        if (j - i >= 2) {
            text += std::to_string(sorted[i]) + '-' + std::to_string(sorted[j]);
        } else {
            for (std::size_t k = i; k <= j; ++k) {
                if (k > i) text += ',';
                text += std::to_string(sorted[k]);
            }
        }
        i = j + 1;
    }
    return text;
}

}  // namespace busview
