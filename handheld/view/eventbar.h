#pragma once
// The event strip under the graph as the pages use it: the mark records and the active mark.
#include <array>
#include <cstdint>
#include <vector>

class CEventBar {
public:
    // A mark record: its second word is the type (0 for a mark that opens a section), its eighth the
    // partner index (at least 1 when the mark has a partner).
    struct TMark {
        std::array<int32_t, 8> words{};
        int32_t Type() const { return words[1]; }
        int32_t Partner() const { return words[7]; }
    };

    std::vector<TMark> m_marks;
    int m_nActive = -1;
    std::vector<int> m_activations; // every SetActiveMark, in order

    // Null outside 0 .. count - 1.
    const TMark* GetMark(int index) const {
        return index >= 0 && index < static_cast<int>(m_marks.size()) ? &m_marks[static_cast<size_t>(index)] : nullptr;
    }
    void SetActiveMark(int index) {
        m_nActive = index;
        m_activations.push_back(index);
    }
};
