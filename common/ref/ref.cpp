/*
 * Gives each holder its own trace for its whole lifetime, deep-copies one holder into another, and
 * picks a fibre attenuation by nearest tabulated wavelength.
 */
#include "common/ref/ref.h"

#include "common/trace/sordata.h"

#include <cstdlib>

TRef::TRef() : data(new TSorData()) {}

TRef::TRef(const TString& name) : data(new TSorData()), fileName(name) {}

TRef::~TRef() {
    delete data;
}

void TRef::Assign(const TRef* other) {
    if (!other || other == this)
        return;
    color = other->color;
    data->Assign(other->data);
    fileName = other->fileName;
    pasted = other->pasted;
    isEmpty = 0;
    title = other->title;
}

double TRefTypicalValues::GetAttenuation(int32_t wavelengthNm) const {
    struct Entry {
        int32_t nm;
        double dbPerKm;
    };
    static constexpr Entry kTable[] = {{1310, 0.3}, {1550, 0.19}, {1625, 0.22}, {1626, 0.2}};
    const Entry* best = &kTable[0];
    // The strict comparison keeps the earlier entry on a tie: 1430 nm lies 120 from both 1310 and
    // 1550 and yields 0.3.
    for (const Entry& e : kTable)
        if (std::llabs(static_cast<int64_t>(e.nm) - wavelengthNm) <
            std::llabs(static_cast<int64_t>(best->nm) - wavelengthNm))
            best = &e;
    return best->dbPerKm;
}
