/*
 * Builds the link description that the trace generator takes as input, with a standard fibre type
 * and plain names for wavelengths and events. The builder keeps fibre sections and joints in two
 * lists that must alternate: each joint needs fibre before it, and fibre after it before the next
 * joint or the end. A pending flag, set by a joint and cleared by fibre, enforces this, and calls
 * out of order throw std::logic_error. The fibre type in use and a running backscatter shift carry
 * over from one section to the next.
 */
#include "sim/fibre/link.h"

#include <stdexcept>

namespace sim::fibre {

int32_t WavelengthNm(Wavelength w) {
    switch (w) {
    case Wavelength::Nm1310:
        return 1310;
    case Wavelength::Nm1550:
        return 1550;
    case Wavelength::Nm1625:
        return 1625;
    }
    return 0;
}

FibreType StandardSingleMode() {
    FibreType f;
    f.attenuationDbPerKm = {0.35, 0.20, 0.22};
    // The fibre's own figures, not the analysis's default for a file that stores none: tests that clear a
    // generated trace's coefficient then check that default against a fibre, not against itself.
    f.backscatterDb = {-79.4, -81.7, -82.3};
    f.groupIndex = {1.4677, 1.4682, 1.4686};
    return f;
}

const char* EventKindName(EventKind kind) {
    switch (kind) {
    case EventKind::Launch:
        return "launch";
    case EventKind::Splice:
        return "splice";
    case EventKind::Bend:
        return "bend";
    case EventKind::Gainer:
        return "gainer";
    case EventKind::Connector:
        return "connector";
    case EventKind::MechanicalSplice:
        return "mechanical splice";
    case EventKind::FibreEnd:
        return "fibre end";
    case EventKind::Ghost:
        return "ghost";
    }
    return "?";
}

double Link::LengthKm() const {
    double km = 0.0;
    for (const Section& s : sections)
        km += s.lengthKm;
    return km;
}

LinkBuilder& LinkBuilder::Fibre(double lengthKm) {
    // The shift goes into a copy, so the current type stays unshifted and a later section doesn't
    // add the same shift twice.
    FibreType f = current;
    for (double& b : f.backscatterDb)
        b += backscatterShiftDb;
    if (!link.sections.empty() && !pendingJoint)
        throw std::logic_error("fibre link: two fibres without an event");
    link.sections.push_back(Section{lengthKm, f});
    pendingJoint = false;
    return *this;
}

// Restarts the shift at zero: the given type's backscatter is taken as it stands, whatever gainers
// came before.
LinkBuilder& LinkBuilder::Fibre(double lengthKm, const FibreType& fibre) {
    current = fibre;
    backscatterShiftDb = 0.0;
    return Fibre(lengthKm);
}

LinkBuilder& LinkBuilder::AddJoint(const Joint& joint) {
    if (link.sections.empty() || pendingJoint)
        throw std::logic_error("fibre link: an event needs fibre before it");
    link.joints.push_back(joint);
    pendingJoint = true;
    return *this;
}

LinkBuilder& LinkBuilder::Splice(double lossDb) {
    return AddJoint(Joint{EventKind::Splice, {lossDb, lossDb, lossDb}, std::nullopt});
}

LinkBuilder& LinkBuilder::Bend(const PerWavelength& lossDb) {
    return AddJoint(Joint{EventKind::Bend, lossDb, std::nullopt});
}

LinkBuilder& LinkBuilder::Gainer(double apparentLossDb, double insertionLossDb) {
    // Written as a negation so that NaN is refused as well as equal losses.
    if (!(apparentLossDb < insertionLossDb))
        throw std::logic_error("fibre link: a gainer shows less loss than it has");
    // Joins first, so a refused joint leaves the shift alone. With apparent loss -0.1 and
    // insertion loss 0.05 the shift grows by 0.3 dB, and the step seen is 0.05 - 0.15 = -0.1.
    AddJoint(Joint{EventKind::Gainer, {insertionLossDb, insertionLossDb, insertionLossDb}, std::nullopt});
    // Apparent step = insertion loss - (B_after - B_before) / 2 on the one-way scale.
    backscatterShiftDb += 2.0 * (insertionLossDb - apparentLossDb);
    return *this;
}

LinkBuilder& LinkBuilder::Connector(double lossDb, double reflectanceDb) {
    return AddJoint(Joint{EventKind::Connector, {lossDb, lossDb, lossDb}, reflectanceDb});
}

LinkBuilder& LinkBuilder::MechanicalSplice(double lossDb, double reflectanceDb) {
    return AddJoint(Joint{EventKind::MechanicalSplice, {lossDb, lossDb, lossDb}, reflectanceDb});
}

// Returns a copy; the builder keeps its own link.
Link LinkBuilder::End(std::optional<double> reflectanceDb) {
    if (link.sections.empty() || pendingJoint)
        throw std::logic_error("fibre link: the end needs fibre before it");
    link.end.reflectanceDb = reflectanceDb;
    return link;
}

} // namespace sim::fibre
