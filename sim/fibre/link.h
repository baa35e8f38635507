#pragma once
// Description of a fibre link: sections of fibre joined by events, ending in a fibre end.
// Lengths in km; losses and reflectances in dB; attenuation one-way in dB/km; the backscatter
// coefficient in dB for a 1 ns pulse (power ratio, 10 log10), as the reflectance formulas use it.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace sim::fibre {

enum class Wavelength { Nm1310 = 0, Nm1550 = 1, Nm1625 = 2 };
inline constexpr int kWavelengthCount = 3;

int32_t WavelengthNm(Wavelength w);

// Per-wavelength value, indexed by Wavelength.
using PerWavelength = std::array<double, kWavelengthCount>;

struct FibreType {
    PerWavelength attenuationDbPerKm;
    PerWavelength backscatterDb;
    PerWavelength groupIndex;
};

// Standard single-mode fibre.
FibreType StandardSingleMode();

struct Section {
    double lengthKm = 0.0;
    FibreType fibre;
};

enum class EventKind { Launch, Splice, Bend, Gainer, Connector, MechanicalSplice, FibreEnd, Ghost };

const char* EventKindName(EventKind kind);

// An event between two sections. The loss is the insertion loss (light lost, never negative);
// the step an OTDR sees also holds half the difference of the backscatter coefficients of the
// two fibres, which is how a gainer comes about.
struct Joint {
    EventKind kind = EventKind::Splice;
    PerWavelength lossDb{};
    std::optional<double> reflectanceDb; // set for connectors and mechanical splices
};

struct FibreEnd {
    std::optional<double> reflectanceDb; // none: the light leaves without reflection
};

struct Link {
    std::vector<Section> sections;
    std::vector<Joint> joints; // joints[i] joins sections[i] and sections[i + 1]
    FibreEnd end;

    double LengthKm() const;
};

// Builds a link in order from the instrument outwards: fibre, event, fibre, ..., end. Misuse (two
// events without fibre between them, no fibre at all) throws std::logic_error.
class LinkBuilder {
public:
    explicit LinkBuilder(const FibreType& fibre = StandardSingleMode()) : current(fibre) {}

    LinkBuilder& Fibre(double lengthKm);
    LinkBuilder& Fibre(double lengthKm, const FibreType& fibre); // this and later fibre of this type
    LinkBuilder& Splice(double lossDb);
    LinkBuilder& Bend(const PerWavelength& lossDb);
    // The following fibre scatters more: the trace steps up by -apparentLossDb although insertionLossDb
    // is lost. apparentLossDb must be below insertionLossDb.
    LinkBuilder& Gainer(double apparentLossDb, double insertionLossDb = 0.05);
    LinkBuilder& Connector(double lossDb, double reflectanceDb);
    LinkBuilder& MechanicalSplice(double lossDb, double reflectanceDb);
    Link End(std::optional<double> reflectanceDb);

private:
    LinkBuilder& AddJoint(const Joint& joint);

    Link link;
    FibreType current;
    bool pendingJoint = false;
    double backscatterShiftDb = 0.0;
};

} // namespace sim::fibre
